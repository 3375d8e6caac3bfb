#pragma once
// The order of a folder listing: folders first, then by name lower-cased with
// full Unicode case mapping, compared as UTF-8 bytes; ties keep their order.

#include <vector>

#include "protocol/file_replies.h"

namespace quarn::daemon::files {

void sort_entries(std::vector<protocol::FsEntryInfo>& entries);

}  // namespace quarn::daemon::files
