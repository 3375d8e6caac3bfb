#pragma once
// The message kind carried in every frame's tag byte, from the families of
// message_table.h. Requests use 1-33, replies and events 128-156; the gaps
// are not kinds at all.

#include <cstdint>
#include <string_view>

#include "protocol/io_error.h"
#include "protocol/message_table.h"

namespace quarn::protocol {

enum class FrameTag : std::uint8_t {
#define QUARN_FRAME_TAG_ENUMERATOR(name, byte, record, codec) name = byte,
  QUARN_ALL_MESSAGES(QUARN_FRAME_TAG_ENUMERATOR)
#undef QUARN_FRAME_TAG_ENUMERATOR
};

// The tag for a byte of the valid set, else an invalid_data error
// "unknown frame tag 0x0f" (two lower-case hex digits).
IoResult<FrameTag> frame_tag_try_from(std::uint8_t byte);

// The kind's name ("KillAll", "Error"); "unknown" for a value outside the
// valid set, which only a cast can produce.
std::string_view to_string(FrameTag tag);

constexpr std::uint8_t to_byte(FrameTag tag) { return static_cast<std::uint8_t>(tag); }

}  // namespace quarn::protocol
