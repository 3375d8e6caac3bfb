#include "protocol/frame_codec.h"

#include <algorithm>
#include <array>

namespace quarn::protocol {

namespace {

constexpr std::size_t kFirstPayloadRoom = 64 * 1024;
// Payloads up to this size are copied behind their head and written at once.
constexpr std::size_t kOneWritePayload = 4096;

std::array<std::uint8_t, 4> length_bytes(std::size_t payload_size) {
  auto n = static_cast<std::uint32_t>(payload_size + 1);
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

}  // namespace

std::array<std::uint8_t, 5> frame_head(FrameTag tag, std::size_t payload_size) {
  auto n = length_bytes(payload_size);
  return {n[0], n[1], n[2], n[3], to_byte(tag)};
}

IoResult<Frame> read_frame(InputStream& in) {
  std::array<std::uint8_t, 4> head{};
  QUARN_TRY(in.read_exact(head));
  std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                    (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (n == 0) return io_fail(IoErrorKind::invalid_data, "zero-length frame");
  if (n > MAX_FRAME) return io_fail(IoErrorKind::invalid_data, kFrameTooLarge);

  std::uint8_t tag_byte = 0;
  QUARN_TRY(in.read_exact({&tag_byte, 1}));
  QUARN_TRY_ASSIGN(auto tag, frame_tag_try_from(tag_byte));

  // The buffer grows with the bytes that actually arrive, so a peer that
  // declares a large frame and sends little of it costs little.
  const std::size_t want = n - 1;
  Frame frame{tag, Bytes(std::min(want, kFirstPayloadRoom))};
  std::size_t have = 0;
  while (have < want) {
    if (frame.payload.size() == have) frame.payload.resize(std::min(want, have * 2));
    QUARN_TRY(in.read_exact(std::span(frame.payload).subspan(have)));
    have = frame.payload.size();
  }
  return frame;
}

IoStatus write_frame(OutputStream& out, FrameTag tag, std::span<const std::uint8_t> payload) {
  if (payload.size() > MAX_PAYLOAD) return io_fail(IoErrorKind::invalid_input, kFrameTooLarge);
  auto head = frame_head(tag, payload.size());
  if (payload.size() <= kOneWritePayload) {
    // A typed key or a request goes in one write: the reader on the other
    // side wakes once for it, not once for each piece.
    std::array<std::uint8_t, 5 + kOneWritePayload> whole;
    std::copy(head.begin(), head.end(), whole.begin());
    std::copy(payload.begin(), payload.end(), whole.begin() + head.size());
    QUARN_TRY(out.write_all({whole.data(), head.size() + payload.size()}));
  } else {
    QUARN_TRY(out.write_all(head));
    QUARN_TRY(out.write_all(payload));
  }
  return out.flush();
}

IoResult<Bytes> encode_frame(FrameTag tag, std::span<const std::uint8_t> payload) {
  if (payload.size() > MAX_PAYLOAD) return io_fail(IoErrorKind::invalid_input, kFrameTooLarge);
  Bytes bytes;
  bytes.reserve(5 + payload.size());
  auto head = length_bytes(payload.size());
  bytes.insert(bytes.end(), head.begin(), head.end());
  bytes.push_back(to_byte(tag));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

IoResult<DecodedFrame> decode_frame(std::span<const std::uint8_t> bytes) {
  MemoryInput in(bytes);
  QUARN_TRY_ASSIGN(auto frame, read_frame(in));
  return DecodedFrame{std::move(frame), in.consumed()};
}

}  // namespace quarn::protocol
