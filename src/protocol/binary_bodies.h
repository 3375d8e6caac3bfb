#pragma once
// The bodies that carry raw bytes: terminal data (Input, Scrollback,
// PtyOutput, headed by the session's 16 UUID bytes) and file chunks
// (PushFile, PullFileReply). Integers are big-endian; the frame length tells
// where the data ends.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/byte_stream.h"

namespace quarn::protocol {

// The largest data part of a PushFile the daemon accepts and of a
// PullFileReply it sends.
inline constexpr std::size_t MAX_CHUNK = 0x40000;

// The largest data part of one PtyOutput: one read of the terminal.
inline constexpr std::size_t MAX_PTY_OUTPUT = 4096;

// A UUID in its standard binary form: the bytes in the order of its text.
using UuidBytes = std::array<std::uint8_t, 16>;

// Input, Scrollback and PtyOutput: the UUID, then the data.
Bytes encode_session_body(const UuidBytes& session, std::span<const std::uint8_t> data);

struct SessionBodyView {
  UuidBytes session{};
  std::span<const std::uint8_t> data;  // borrows the body
};
// Nothing when the body is shorter than the 16 UUID bytes.
std::optional<SessionBodyView> parse_session_body(std::span<const std::uint8_t> body);

// PushFile: id, file offset, path length, the path's bytes, the data.
// MAX_CHUNK is the caller's to respect.
Bytes encode_push_file(std::uint32_t id, std::uint64_t offset, std::string_view path,
                       std::span<const std::uint8_t> data);

struct PushFileView {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;
  std::string_view path;               // borrows the body
  std::span<const std::uint8_t> data;  // borrows the body
};
// Nothing when the body is malformed: shorter than its header or its path.
// The path is taken as bytes: a file name need not be UTF-8.
std::optional<PushFileView> parse_push_file(std::span<const std::uint8_t> body);

// PullFileReply: the request id, the end-of-file flag (1 or 0), the data.
Bytes encode_pull_file_reply(std::uint32_t id, bool eof, std::span<const std::uint8_t> data);

struct PullFileReplyView {
  std::uint32_t id = 0;
  bool eof = false;  // any non-zero flag byte
  std::span<const std::uint8_t> data;
};
// Nothing when the body is shorter than 5 bytes.
std::optional<PullFileReplyView> parse_pull_file_reply(std::span<const std::uint8_t> body);

}  // namespace quarn::protocol
