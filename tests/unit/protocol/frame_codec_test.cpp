/*
 * Checks the codec that turns tagged payloads into length-prefixed frames and back, using
 * in-memory, trickling and failing streams. A frame is a four-byte big-endian length, one tag byte
 * and the payload, and the length counts the tag as well as the payload. One table of inputs
 * drives the reader twice, from memory and one byte at a time, and states both the result and how
 * far into the stream the reader may go. The write tests compare write_frame with encode_frame and
 * count what reached the transport before a failure.
 */
#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "unit/protocol/test_streams.h"

namespace quarn::protocol {
namespace {

using testing::bytes_of;
using testing::FailingOutput;
using testing::TrickleInput;

// The length goes out high byte first, each cast keeping the low eight bits, so header(4, 0x84)
// gives 00 00 00 04 84. The tag is a plain int so that rows can use bytes that are no FrameTag,
// and nothing checks that n matches what follows.
Bytes header(std::uint32_t n, int tag) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
          static_cast<std::uint8_t>(tag)};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ReadCase {
  const char* name;
  Bytes input;
  std::optional<Frame> frame;  // expected frame, or
  IoError error;               // the expected error
  std::size_t consumed;        // bytes the reader took from the stream
};

std::vector<ReadCase> read_cases() {
  // The consumed counts pin the order of the checks: a refused length costs 4 bytes, a refused tag
  // 5, and the payload is touched only after both pass. In the 0x09 row the length 2 covers the
  // tag and one payload byte, so 4 + 1 + 1 = 6 bytes are taken and the two 9s remain.
  return {
      {"empty payload", {0, 0, 0, 1, 0x86}, Frame{FrameTag::Ack, {}}, {}, 5},
      {"payload", concat(header(4, 0x84), {1, 2, 3}), Frame{FrameTag::PtyOutput, {1, 2, 3}}, {}, 8},
      {"trailing bytes stay unread", concat(header(2, 0x09), {7, 9, 9}),
       Frame{FrameTag::List, {7}}, {}, 6},
      {"zero length reads nothing more", {0, 0, 0, 0, 0x01, 0x02}, std::nullopt,
       {IoErrorKind::invalid_data, "zero-length frame"}, 4},
      {"length above MAX_FRAME is refused before the tag", header(0x1000001, 0x01), std::nullopt,
       {IoErrorKind::invalid_data, "frame exceeds MAX_FRAME"}, 4},
      {"largest length field", header(0xFFFFFFFF, 0x01), std::nullopt,
       {IoErrorKind::invalid_data, "frame exceeds MAX_FRAME"}, 4},
      {"gap tag 0x0f leaves its payload unread", concat(header(3, 0x0f), {1, 2}), std::nullopt,
       {IoErrorKind::invalid_data, "unknown frame tag 0x0f"}, 5},
      {"gap tag 0x8e", concat(header(2, 0x8e), {1}), std::nullopt,
       {IoErrorKind::invalid_data, "unknown frame tag 0x8e"}, 5},
      {"tag 0x00", header(1, 0x00), std::nullopt,
       {IoErrorKind::invalid_data, "unknown frame tag 0x00"}, 5},
      {"tag 0x7f", header(1, 0x7f), std::nullopt,
       {IoErrorKind::invalid_data, "unknown frame tag 0x7f"}, 5},
      {"empty stream", {}, std::nullopt, {IoErrorKind::unexpected_eof, "early eof"}, 0},
      {"stream ends inside the length", {0, 0}, std::nullopt,
       {IoErrorKind::unexpected_eof, "early eof"}, 2},
      {"stream ends before the tag", {0, 0, 0, 1}, std::nullopt,
       {IoErrorKind::unexpected_eof, "early eof"}, 4},
      {"stream ends after length and tag", header(5, 0x04), std::nullopt,
       {IoErrorKind::unexpected_eof, "early eof"}, 5},
      {"stream ends inside the payload", concat(header(5, 0x04), {1, 2}), std::nullopt,
       {IoErrorKind::unexpected_eof, "early eof"}, 7},
  };
}

// A failed ASSERT returns from this helper only, so the callers still go on to check the consumed
// count of the same row.
void expect_read(const ReadCase& c, const IoResult<Frame>& got) {
  if (c.frame) {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, *c.frame);
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(ReadFrame, FromMemory) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    MemoryInput in(c.input);
    expect_read(c, read_frame(in));
    EXPECT_EQ(in.consumed(), c.consumed);
  }
}

// A socket hands out bytes in pieces; the reader must not mistake a short
// read for the end of the stream.
TEST(ReadFrame, FromAStreamThatDeliversOneByteAtATime) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    TrickleInput in(c.input, 1);
    expect_read(c, read_frame(in));
    EXPECT_EQ(in.consumed(), c.consumed);
  }
}

TEST(ReadFrame, LengthOfExactlyMaxFrameIsRead) {
  // The largest length the reader takes, 0x1000000, counts the tag, which leaves MAX_PAYLOAD =
  // 0xFFFFFF bytes for the payload.
  Bytes input = concat(header(MAX_FRAME, 0x84), Bytes(MAX_PAYLOAD, 0xAB));
  MemoryInput in(input);
  auto frame = read_frame(in);
  ASSERT_TRUE(frame.ok()) << frame.error().message;
  EXPECT_EQ(frame->payload.size(), MAX_PAYLOAD);
  EXPECT_EQ(frame->payload.back(), 0xAB);
  EXPECT_EQ(in.remaining(), 0u);
}

// Hands out a frame's bytes in small pieces and notes the largest buffer a
// reader offered it, which is what the reader has allocated by then.
class StingyInput final : public InputStream {
 public:
  StingyInput(Bytes bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  IoResult<std::size_t> read_some(std::span<std::uint8_t> out) override {
    largest_room_ = std::max(largest_room_, out.size());
    // Once the bytes are used up this is 0, which the reader takes as the end of the stream.
    std::size_t n = std::min({out.size(), piece_, bytes_.size() - pos_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }
  std::size_t delivered() const { return pos_; }
  std::size_t largest_room() const { return largest_room_; }

 private:
  Bytes bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::size_t largest_room_ = 0;
};

TEST(ReadFrame, ThePayloadBufferGrowsOnlyWithTheBytesThatArrive) {
  // Declares the largest frame, then sends one byte and ends.
  StingyInput liar(concat(header(MAX_FRAME, 2), Bytes{'{'}), 4096);
  auto lie = read_frame(liar);
  ASSERT_FALSE(lie.ok());
  EXPECT_EQ(lie.error().kind, IoErrorKind::unexpected_eof);
  // A length is only a claim until bytes back it: six bytes arrive here against a declared payload
  // of 16777215, and the reader may offer at most 65536 bytes of room before it meets the end.
  EXPECT_LE(liar.largest_room(), 64u * 1024) << "room for the whole declared payload was made up front";

  // A large frame that does arrive is read whole, its room never more than
  // twice what has come.
  Bytes payload(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
  StingyInput honest(concat(header(static_cast<std::uint32_t>(payload.size() + 1), 2), payload), 65536);
  auto frame = read_frame(honest);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->payload, payload);
  // For these 3145735 bytes the bound is 1572868; a buffer sized at once from the header would
  // offer 3145735 on the first payload read.
  EXPECT_LE(honest.largest_room(), payload.size() / 2 + 1);
}

TEST(ReadFrame, BackToBackFramesComeInOrderWithTheirPayloads) {
  MemoryOutput out;
  const Frame frames[] = {
      {FrameTag::Hello, bytes_of(R"({"id":1})")},
      {FrameTag::Input, {}},
      {FrameTag::PtyOutput, Bytes(4096, 0x5A)},
      {FrameTag::CopyPathReply, bytes_of("x")},
  };
  for (const Frame& f : frames) ASSERT_TRUE(write_frame(out, f.tag, f.payload).ok());
  MemoryInput in(out.bytes());
  for (const Frame& f : frames) {
    auto got = read_frame(in);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, f);
  }
  // An end exactly on a frame boundary is reported with the same kind as an end inside a frame, so
  // the kind alone does not tell them apart.
  auto end = read_frame(in);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().kind, IoErrorKind::unexpected_eof);
}

TEST(WriteFrame, LayoutAndSizeLimit) {
  struct Case {
    const char* name;
    std::size_t payload_size;
    bool ok;
    Bytes head;  // expected first five bytes when ok
  };
  const Case cases[] = {
      {"empty payload", 0, true, {0, 0, 0, 1, 0x0E}},
      {"small payload", 2, true, {0, 0, 0, 3, 0x0E}},
      {"largest payload", MAX_PAYLOAD, true, {1, 0, 0, 0, 0x0E}},
      {"one byte too many", MAX_PAYLOAD + 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload(c.payload_size, 0x7B);
    MemoryOutput out;
    auto status = write_frame(out, FrameTag::PairHello, payload);
    auto encoded = encode_frame(FrameTag::PairHello, payload);
    if (!c.ok) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), (IoError{IoErrorKind::invalid_input, "frame exceeds MAX_FRAME"}));
      // The size must be checked before the first write, or a refused frame would leave a stray
      // header that puts the reader out of step.
      EXPECT_TRUE(out.bytes().empty());
      ASSERT_FALSE(encoded.ok());
      EXPECT_EQ(encoded.error(), status.error());
      continue;
    }
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(out.bytes().size(), 5 + c.payload_size);
    EXPECT_EQ(Bytes(out.bytes().begin(), out.bytes().begin() + 5), c.head);
    EXPECT_EQ(Bytes(out.bytes().begin() + 5, out.bytes().end()), payload);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, out.bytes());
  }
}

TEST(WriteFrame, TransportFailureAtAnyStepIsReturnedAndEndsTheFrame) {
  // A frame of up to 4096 payload bytes is one write then a flush, so its
  // reader wakes once for it; a larger one writes its head and payload apart.
  struct Case {
    std::size_t payload_size;
    int fail_at;  // the failing call, counting writes and the flush
    std::size_t written;
  };
  // fail_at counts from 0, and written is what the calls before it delivered. With 4096 bytes,
  // call 1 is the flush, after 4096 + 5 = 4101 bytes in one write; with 4097, call 1 is the
  // payload write, after the 5-byte head alone, and call 2 is the flush.
  const Case cases[] = {{0, 0, 0},       {0, 1, 5},    {3, 0, 0},    {3, 1, 8},
                        {4096, 1, 4101}, {4097, 0, 0}, {4097, 1, 5}, {4097, 2, 4102}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.payload_size) + " bytes, failing call " + std::to_string(c.fail_at));
    FailingOutput out(c.fail_at);
    auto status = write_frame(out, FrameTag::Input, Bytes(c.payload_size, 7));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), (IoError{IoErrorKind::other, "Broken pipe (os error 32)"}));
    EXPECT_EQ(out.written().size(), c.written);
    EXPECT_FALSE(out.flushed());
  }
}

TEST(DecodeFrame, ReportsTheBytesTakenSoFramesCanBeSplitFromABuffer) {
  Bytes a = *encode_frame(FrameTag::Ack, bytes_of(R"({"id":3,"ok":true})"));
  Bytes b = *encode_frame(FrameTag::Input, Bytes(16, 0));
  Bytes both = concat(a, b);
  auto first = decode_frame(both);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->consumed, a.size());
  EXPECT_EQ(as_text(first->frame.payload), R"({"id":3,"ok":true})");
  // The first frame is 5 + 18 = 23 bytes, so the second decode starts at offset 23. Bytes after a
  // frame are no error to decode_frame, which is what lets one buffer hold several.
  auto second = decode_frame(std::span(both).subspan(first->consumed));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->frame, (Frame{FrameTag::Input, Bytes(16, 0)}));
  EXPECT_EQ(second->consumed, b.size());
}

}  // namespace
}  // namespace quarn::protocol
