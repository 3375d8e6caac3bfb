/*
 * Checks tag bytes and names tags through one 256-entry table, built at compile time from the
 * message table, so a row added there is accepted and named here without an edit.
 */
#include "protocol/frame_tag.h"

#include <array>
#include <string>

namespace quarn::protocol {

namespace {

struct TagName {
  FrameTag tag;
  std::string_view name;
};

constexpr TagName kTags[] = {
#define QUARN_FRAME_TAG_NAME(name, byte, record, codec) {FrameTag::name, #name},
    QUARN_ALL_MESSAGES(QUARN_FRAME_TAG_NAME)
#undef QUARN_FRAME_TAG_NAME
};

// Indexed by byte: the name, empty for bytes that are no kind.
constexpr std::array<std::string_view, 256> kNameByByte = [] {
  // Entries that no row fills stay empty, which both lookups below take to mean the byte is no
  // kind.
  std::array<std::string_view, 256> names{};
  for (const TagName& t : kTags) names[static_cast<std::uint8_t>(t.tag)] = t.name;
  return names;
}();

}  // namespace

IoResult<FrameTag> frame_tag_try_from(std::uint8_t byte) {
  if (kNameByByte[byte].empty()) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string message = "unknown frame tag 0x";
    // High digit first: 0x0f gives '0' then 'f'.
    message += kHex[byte >> 4];
    message += kHex[byte & 0xF];
    return io_fail(IoErrorKind::invalid_data, std::move(message));
  }
  return static_cast<FrameTag>(byte);
}

std::string_view to_string(FrameTag tag) {
  std::string_view name = kNameByByte[static_cast<std::uint8_t>(tag)];
  return name.empty() ? std::string_view("unknown") : name;
}

}  // namespace quarn::protocol
