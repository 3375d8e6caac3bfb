#pragma once
// Path texts as the file service answers them: components taken from the
// text as sent, names from the system as their bytes (the JSON writer
// carries bytes that are not UTF-8, and the page hands them back).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/os_text.h"
#include "protocol/error_reply.h"
#include "protocol/file_replies.h"

namespace quarn::daemon::files {

// The path without its last component; none for a root or the empty path,
// the empty text for a single relative component.
std::optional<std::string> parent_text(std::string_view path);
// The last component; none when the path ends in a root, "." or "..".
std::optional<std::string> last_component_text(std::string_view path);
// The folder path and a name, with a separator only when none ends the folder.
std::string join_text(std::string_view folder, std::string_view name);
std::string text_of(const std::filesystem::path& path);

// A path of a request as the system will read it, or the operation's own
// failure for a text the system would read as another path.
Result<platform::OsText, protocol::ErrorReply> os_path(std::string_view text, protocol::errors::FileFailure failure,
                                                       std::uint32_t id);

// What a path leads to, following links: a folder with size 0, anything
// else with its length. Nothing when it cannot be reached.
std::optional<protocol::FsEntryInfo> describe_followed(const std::filesystem::path& path);
// The path itself, a link not followed: only a real folder counts as one.
std::optional<protocol::FsEntryInfo> describe_itself(const std::filesystem::path& path, std::error_code& ec);

}  // namespace quarn::daemon::files
