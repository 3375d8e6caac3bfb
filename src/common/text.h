#pragma once

#include <string>
#include <string_view>

namespace quarn {

// The bytes as UTF-8 text, each ill-formed sequence shown as U+FFFD, as paths
// and environment values are shown to users.
std::string lossy_utf8(std::string_view bytes);

// Text from a peer, safe to print on one line: as `lossy_utf8`, with every
// control character (C0, DEL, C1) written as \xNN, and cut after at most
// `max_bytes` bytes of the input at a character's end, which "..." marks.
std::string printable_text(std::string_view bytes, std::size_t max_bytes);

}  // namespace quarn
