/*
 * Pins the byte layouts of the session, push file and pull file reply bodies from both sides.
 * Encoders are compared with literal bytes, and parsers run over tables in which each case gives a
 * body, whether it must be accepted and the parts it must yield. Integers are big-endian. The data
 * has no length of its own in these layouts: it is what remains of the body after the header, and
 * it may be empty.
 */
#include "protocol/binary_bodies.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/protocol/test_streams.h"

namespace quarn::protocol {
namespace {

using testing::bytes_of;

// All sixteen bytes differ, so a swapped or shifted byte shows up in a comparison.
const UuidBytes kUuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// A std::span has no equality operator, so the data is copied into Bytes to be compared by value.
Bytes span_bytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(SessionBody, UuidHeadsTheDataAndShortBodiesAreRefused) {
  struct Case {
    const char* name;
    Bytes body;
    bool ok;
    Bytes data;
  };
  Bytes interrupt = encode_session_body(kUuid, Bytes{0x03});
  // The uuid takes 16 bytes, so 15 are refused, while exactly 16 are a valid body with empty data.
  const Case cases[] = {
      {"15 bytes", Bytes(15, 1), false, {}},
      {"exactly the uuid", encode_session_body(kUuid, {}), true, {}},
      {"interrupt key", interrupt, true, {0x03}},
      {"one terminal read", encode_session_body(kUuid, Bytes(MAX_PTY_OUTPUT, 'x')), true,
       Bytes(MAX_PTY_OUTPUT, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = parse_session_body(c.body);
    ASSERT_EQ(view.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(view->session, kUuid);
    EXPECT_EQ(span_bytes(view->data), c.data);
    // Nothing but the uuid is added to the data: the interrupt body is 16 + 1 = 17 bytes.
    EXPECT_EQ(c.body.size(), 16 + c.data.size());
  }
  EXPECT_EQ(interrupt, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                              0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x03}));
}

TEST(PushFile, EncodesTheExactLayout) {
  // The layout is a 4-byte id, an 8-byte offset, a 4-byte path length, the path and then the data.
  // Here that is 7, 1, 1, "a" and "xy", 19 bytes in all.
  EXPECT_EQ(encode_push_file(7, 1, "a", bytes_of("xy")),
            (Bytes{0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0x61, 0x78, 0x79}));
  // Different bytes in each place show the byte order, and an empty path with no data leaves just
  // the 16-byte header.
  EXPECT_EQ(encode_push_file(0x01020304, 0x1122334455667788, "", {}),
            (Bytes{1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0}));
}

TEST(PushFile, ParsesWellFormedBodiesAndRefusesMalformedOnes) {
  // Builds a body whose stated path length need not match what follows, which the encoder would
  // not produce. Id 9 and offset 2 are fixed because the loop below expects them of each accepted
  // body.
  auto with_header = [](std::uint32_t path_len, Bytes rest) {
    Bytes b = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 2,
               static_cast<std::uint8_t>(path_len >> 24), static_cast<std::uint8_t>(path_len >> 16),
               static_cast<std::uint8_t>(path_len >> 8), static_cast<std::uint8_t>(path_len)};
    // Byte by byte: GCC 12 takes a range insert of an empty vector, inlined
    // among many others, for a copy out of bounds.
    for (std::uint8_t byte : rest) b.push_back(byte);
    return b;
  };
  struct Case {
    const char* name;
    Bytes body;
    bool ok;
    std::string path;
    Bytes data;
  };
  // For the length of all ones, 16 + 0xFFFFFFFF wraps to 15 in 32 bits, which would seem to fit a
  // 20-byte body. The length therefore has to be held against the 4 bytes left after the header,
  // or summed in a wider type.
  const Case cases[] = {
      {"empty path, no data", encode_push_file(9, 2, "", {}), true, "", {}},
      {"path and data", encode_push_file(9, 2, "/tmp/€.txt", bytes_of("hello")), true,
       "/tmp/€.txt", bytes_of("hello")},
      {"largest chunk", encode_push_file(9, 2, "f", Bytes(MAX_CHUNK, 0)), true, "f",
       Bytes(MAX_CHUNK, 0)},
      {"data with zero bytes after the path", with_header(1, {'p', 0, 0}), true, "p", {0, 0}},
      {"shorter than the header", Bytes(15, 0), false, "", {}},
      {"empty body", {}, false, "", {}},
      {"path longer than the body", with_header(5, {'a', 'b'}), false, "", {}},
      {"path length all ones on a 20-byte body", with_header(0xFFFFFFFF, {1, 2, 3, 4}), false,
       "", {}},
      // A path is a file name's bytes, UTF-8 or not.
      {"path not UTF-8", with_header(2, {0xC3, 0x28}), true, "\xC3\x28", {}},
      {"path is a lone continuation byte", with_header(1, {0x80}), true, "\x80", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = parse_push_file(c.body);
    ASSERT_EQ(view.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(view->id, 9u);
    EXPECT_EQ(view->offset, 2u);
    EXPECT_EQ(view->path, c.path);
    EXPECT_EQ(span_bytes(view->data), c.data);
  }
}

TEST(PullFileReply, LayoutFlagAndShortBodies) {
  // 258 is 0x0102, hence the bytes 0, 0, 1, 2. The end-of-file flag follows as one byte, which
  // makes a header of five.
  EXPECT_EQ(encode_pull_file_reply(258, true, {}), (Bytes{0, 0, 1, 2, 1}));
  EXPECT_EQ(encode_pull_file_reply(1, false, bytes_of("ab")), (Bytes{0, 0, 0, 1, 0, 'a', 'b'}));
  struct Case {
    const char* name;
    Bytes body;
    bool ok;
    std::uint32_t id;
    bool eof;
    Bytes data;
  };
  // Four bytes hold the id but no flag and are refused. The encoder writes 1 for end of file, yet
  // a reader must accept 0x80 as well, and an id of all ones stays the unsigned 4294967295.
  const Case cases[] = {
      {"four bytes", {0, 0, 0, 1}, false, 0, false, {}},
      {"flag set, no data", {0, 0, 1, 2, 1}, true, 258, true, {}},
      {"flag clear with data", {0, 0, 0, 3, 0, 7, 8}, true, 3, false, {7, 8}},
      {"any non-zero flag is end of file", {0xFF, 0xFF, 0xFF, 0xFF, 0x80}, true, 0xFFFFFFFF, true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = parse_pull_file_reply(c.body);
    ASSERT_EQ(view.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(view->id, c.id);
    EXPECT_EQ(view->eof, c.eof);
    EXPECT_EQ(span_bytes(view->data), c.data);
  }
}

}  // namespace
}  // namespace quarn::protocol
