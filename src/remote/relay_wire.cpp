/*
 * Builds and takes apart the length-prefixed messages of the relay link, keeping no state between
 * calls. append writes a head and then two body pieces, so a key and a packet need not be joined
 * first; framed_size judges the front of a buffer, and split_messages steps with it from one whole
 * message to the next. The read functions copy fixed-size keys out of a body but leave the packet
 * a view, so the caller's buffer must outlive it.
 */
#include "remote/relay_wire.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace quarn::remote::relay_wire {

void put_head(std::uint8_t* head, Type type, std::size_t body_size) {
  // The length counts the type byte but not its own four bytes, so a 32-byte body gives 33 in the
  // length and 37 bytes on the wire.
  auto length = static_cast<std::uint32_t>(1 + body_size);
  head[0] = static_cast<std::uint8_t>(length >> 24);
  head[1] = static_cast<std::uint8_t>(length >> 16);
  head[2] = static_cast<std::uint8_t>(length >> 8);
  head[3] = static_cast<std::uint8_t>(length);
  head[4] = static_cast<std::uint8_t>(type);
}

void append(std::vector<std::uint8_t>& out, Type type, std::span<const std::uint8_t> head,
            std::span<const std::uint8_t> body) {
  std::size_t at = out.size();
  out.resize(at + kHeadSize);
  put_head(out.data() + at, type, head.size() + body.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
}

std::size_t framed_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeadSize) return 0;
  std::uint32_t length = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                         std::uint32_t(bytes[2]) << 8 | bytes[3];
  // A length counts at least the type byte, so zero is as malformed as one over the limit. If it
  // passed, split_messages would get a size of 4 and its `size - kHeadSize` would wrap.
  if (length == 0 || length > kMaxMessage) return kBadLength;
  return 4 + std::size_t{length};
}

Result<std::size_t> split_messages(std::span<const std::uint8_t> bytes, std::vector<MessageView>& out) {
  std::size_t at = 0;
  for (;;) {
    auto rest = bytes.subspan(at);
    std::size_t size = framed_size(rest);
    if (size == kBadLength) return fail("relay message too long");
    if (size == 0 || size > rest.size()) return at;
    out.push_back({static_cast<Type>(rest[4]), rest.subspan(kHeadSize, size - kHeadSize)});
    at += size;
  }
}

std::optional<LoginBody> read_login(std::span<const std::uint8_t> body) {
  LoginBody login;
  if (body.size() != login.key.size() + login.signature.size()) return std::nullopt;
  std::copy_n(body.begin(), login.key.size(), login.key.begin());
  std::copy_n(body.begin() + login.key.size(), login.signature.size(), login.signature.begin());
  return login;
}

std::optional<Addressed> read_addressed(std::span<const std::uint8_t> body) {
  Addressed addressed;
  // A message without a packet carries nothing to forward.
  if (body.size() <= addressed.peer.size()) return std::nullopt;
  std::copy_n(body.begin(), addressed.peer.size(), addressed.peer.begin());
  addressed.packet = body.subspan(addressed.peer.size());
  return addressed;
}

std::string refusal_text(std::span<const std::uint8_t> body) {
  return printable_text({reinterpret_cast<const char*>(body.data()), body.size()}, kMaxRefusalText);
}

std::vector<std::uint8_t> login_statement(std::span<const std::uint8_t> exporter) {
  std::vector<std::uint8_t> statement(kLoginContext, kLoginContext + std::strlen(kLoginContext));
  // A zero byte marks where the context text ends.
  statement.push_back(0);
  statement.insert(statement.end(), exporter.begin(), exporter.end());
  return statement;
}

}  // namespace quarn::remote::relay_wire
