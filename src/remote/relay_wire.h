#pragma once
// The messages between an endpoint and the relay, carried over one TLS
// connection: a 4-byte big-endian length of what follows, a type byte and
// the body. Packets are forwarded whole, so a message holds one packet.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "remote/device_key.h"

namespace quarn::remote::relay_wire {

enum class Type : std::uint8_t {
  login = 1,         // endpoint -> relay: public key (32), signature (64)
  login_ok = 2,      // relay -> endpoint: address token (16)
  login_failed = 3,  // relay -> endpoint: reason text
  send = 4,          // endpoint -> relay: destination key (32), packet
  deliver = 5,       // relay -> endpoint: source key (32), packet
  observed = 6,      // relay -> endpoint: "host:port" the relay saw the token from
  ping = 7,          // endpoint -> relay: nothing; shows the endpoint is alive
};

// Larger than any QUIC packet we send; a longer message ends the link.
inline constexpr std::size_t kMaxMessage = 64 * 1024;
inline constexpr std::size_t kTokenSize = 16;
// The length (4 bytes, big-endian, of what follows) and the type byte.
inline constexpr std::size_t kHeadSize = 5;
// A UDP datagram to the relay's port: this prefix, then the token.
inline constexpr char kObserveMagic[8] = {'Q', 'R', 'L', 'Y', 'O', 'B', 'S', '1'};

// The exporter label whose output each side signs at login, so a login
// proves the key's holder is at this end of this very TLS channel.
inline constexpr const char* kLoginExporterLabel = "EXPORTER-quarn-relay-login";
inline constexpr const char* kLoginContext = "quarn relay login v1";

struct Message {
  Type type{};
  std::vector<std::uint8_t> body;
};

// A message in a buffer someone else owns.
struct MessageView {
  Type type{};
  std::span<const std::uint8_t> body;
};

// The length of the message at the front of `bytes`, head included, when the
// head is whole; 0 when it is not. A length out of bounds is `kBadLength`.
inline constexpr std::size_t kBadLength = SIZE_MAX;
std::size_t framed_size(std::span<const std::uint8_t> bytes);

// Every whole message at the front of `bytes`, appended to `out` as views
// into it; the answer is how many bytes they took (a message cut by the end
// waits for more). A length out of bounds fails: the link cannot go on.
Result<std::size_t> split_messages(std::span<const std::uint8_t> bytes, std::vector<MessageView>& out);

// The bodies of the messages that carry more than bytes.
struct LoginBody {
  EndpointId key{};
  Signature signature{};
};
std::optional<LoginBody> read_login(std::span<const std::uint8_t> body);
// `send` names the receiver, `deliver` the sender; the packet follows.
struct Addressed {
  EndpointId peer{};
  std::span<const std::uint8_t> packet;
};
std::optional<Addressed> read_addressed(std::span<const std::uint8_t> body);

// The longest refusal text an endpoint passes on, in bytes before escaping.
inline constexpr std::size_t kMaxRefusalText = 300;
// A relay's refusal text as it may be shown: `printable_text` of it, cut
// after `kMaxRefusalText` bytes.
std::string refusal_text(std::span<const std::uint8_t> body);

// Writes the head of a message whose head and body together are
// `kHeadSize + body_size` bytes.
void put_head(std::uint8_t* head, Type type, std::size_t body_size);

// Appends one message to `out`.
void append(std::vector<std::uint8_t>& out, Type type, std::span<const std::uint8_t> head,
            std::span<const std::uint8_t> body = {});

// The bytes signed at login: the context text, then the channel's exporter output.
std::vector<std::uint8_t> login_statement(std::span<const std::uint8_t> exporter);

}  // namespace quarn::remote::relay_wire
