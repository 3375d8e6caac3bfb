#pragma once
// JSON bodies in frames: a record written compactly behind a tag, and a
// payload read back as a record.

#include <span>
#include <string>

#include "json/json.h"
#include "protocol/frame_codec.h"

namespace quarn::protocol {

// The compact writer cannot fail for these records (non-finite numbers are
// written as null), so neither can the encoder; the size limit is checked
// where the frame is sent.
template <class Record>
Frame encode_json_frame(FrameTag tag, const Record& record) {
  std::string text = json::write(record);
  Frame frame{tag, {}};
  frame.payload.reserve(std::max<std::size_t>(128, text.size()));
  frame.payload.assign(text.begin(), text.end());
  return frame;
}

// Reads one record from a frame's payload; the error is the reader's text
// "{message} at line {line} column {column}".
template <class Record>
Result<Record> decode_json(std::span<const std::uint8_t> payload) {
  return json::read<Record>(as_text(payload));
}

}  // namespace quarn::protocol
