/*
 * Builds and splits the binary message bodies. The encoders reserve the final size, then append
 * the fixed header fields and the variable parts; the parsers check the length before they read
 * and leave the data as views into the caller's buffer, which must outlive them. Both directions
 * share put_be and get_be, so the offsets in a parser must follow the order of the puts in its
 * encoder.
 */
#include "protocol/binary_bodies.h"

#include <algorithm>
#include <cstring>


namespace quarn::protocol {

namespace {

template <class T>
void put_be(Bytes& out, T value) {
  // Highest byte first: a 32-bit 0x01020304 takes shifts 24, 16, 8 and 0 and goes out as 01 02 03
  // 04. The shift is signed so that the loop can end below zero.
  for (int shift = 8 * (sizeof(T) - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads sizeof(T) bytes with no check of its own; the caller must have compared the length first.
template <class T>
T get_be(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

// 4 bytes of id, 8 of offset and 4 of path length.
constexpr std::size_t kPushHeader = 16;
// 4 bytes of id and 1 of flag.
constexpr std::size_t kPullHeader = 5;

}  // namespace

Bytes encode_session_body(const UuidBytes& session, std::span<const std::uint8_t> data) {
  Bytes body;
  body.reserve(session.size() + data.size());
  body.insert(body.end(), session.begin(), session.end());
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

std::optional<SessionBodyView> parse_session_body(std::span<const std::uint8_t> body) {
  SessionBodyView view;
  if (body.size() < view.session.size()) return std::nullopt;
  std::copy_n(body.begin(), view.session.size(), view.session.begin());
  view.data = body.subspan(view.session.size());
  return view;
}

Bytes encode_push_file(std::uint32_t id, std::uint64_t offset, std::string_view path,
                       std::span<const std::uint8_t> data) {
  Bytes body;
  body.reserve(kPushHeader + path.size() + data.size());
  put_be(body, id);
  put_be(body, offset);
  put_be(body, static_cast<std::uint32_t>(path.size()));
  body.insert(body.end(), path.begin(), path.end());
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

std::optional<PushFileView> parse_push_file(std::span<const std::uint8_t> body) {
  if (body.size() < kPushHeader) return std::nullopt;
  PushFileView view;
  view.id = get_be<std::uint32_t>(body.data());
  view.offset = get_be<std::uint64_t>(body.data() + 4);
  std::uint32_t path_len = get_be<std::uint32_t>(body.data() + 12);
  // Compared against what is left, so a huge length cannot overflow.
  if (path_len > body.size() - kPushHeader) return std::nullopt;
  view.path = std::string_view(reinterpret_cast<const char*>(body.data()) + kPushHeader, path_len);
  // A path that fills the rest of the body is accepted and leaves the data empty.
  view.data = body.subspan(kPushHeader + path_len);
  return view;
}

Bytes encode_pull_file_reply(std::uint32_t id, bool eof, std::span<const std::uint8_t> data) {
  Bytes body;
  body.reserve(kPullHeader + data.size());
  put_be(body, id);
  body.push_back(eof ? 1 : 0);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

std::optional<PullFileReplyView> parse_pull_file_reply(std::span<const std::uint8_t> body) {
  if (body.size() < kPullHeader) return std::nullopt;
  return PullFileReplyView{get_be<std::uint32_t>(body.data()), body[4] != 0,
                           body.subspan(kPullHeader)};
}

}  // namespace quarn::protocol
