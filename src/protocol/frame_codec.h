#pragma once
// One frame on the wire: a 4-byte big-endian length N (the tag byte plus the
// payload), the tag byte, then N - 1 payload bytes. No other header, no
// checksum; after any read error the stream is abandoned, never resynced.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/byte_stream.h"
#include "protocol/frame_tag.h"
#include "protocol/io_error.h"

namespace quarn::protocol {

// The largest length field a reader accepts.
inline constexpr std::uint32_t MAX_FRAME = 0x1000000;
// The largest payload: the length field also counts the tag byte.
inline constexpr std::size_t MAX_PAYLOAD = MAX_FRAME - 1;

inline constexpr const char* kFrameTooLarge = "frame exceeds MAX_FRAME";

struct Frame {
  FrameTag tag{};
  Bytes payload;

  bool operator==(const Frame&) const = default;
};

// Reads exactly one frame. The length is checked before the tag is read, and
// the tag before the payload, so at most MAX_PAYLOAD bytes are ever allocated;
// the payload's buffer grows with the bytes received, at most doubling them.
IoResult<Frame> read_frame(InputStream& in);

// Writes one frame (length, tag, payload: three writes, then a flush). A
// payload above MAX_PAYLOAD fails with invalid_input before anything is
// written; a failure after that leaves a partial frame, so the stream must
// not be written again.
IoStatus write_frame(OutputStream& out, FrameTag tag, std::span<const std::uint8_t> payload);

// The length and tag that precede a payload of `payload_size` bytes.
std::array<std::uint8_t, 5> frame_head(FrameTag tag, std::size_t payload_size);

// In-memory forms of the same rules.
IoResult<Bytes> encode_frame(FrameTag tag, std::span<const std::uint8_t> payload);

struct DecodedFrame {
  Frame frame;
  std::size_t consumed = 0;  // bytes of `bytes` the frame took
};
IoResult<DecodedFrame> decode_frame(std::span<const std::uint8_t> bytes);

// A payload viewed as the text a JSON reader takes.
inline std::string_view as_text(std::span<const std::uint8_t> payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

}  // namespace quarn::protocol
