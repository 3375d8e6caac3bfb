#pragma once
// The overlay: one QUIC endpoint named by the device key, reaching peers by
// their endpoint id. Packets go through the relay first; once the two ends
// have told each other their addresses inside the secured connection and a
// probe has come back over UDP, they go directly. Each connection carries
// one bidirectional stream, read and written as a blocking byte stream.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "protocol/io_error.h"
#include "remote/device_key.h"

namespace quarn::remote {

inline constexpr std::chrono::milliseconds kMaxIdle{45'000};
inline constexpr std::chrono::milliseconds kKeepAlive{5'000};
inline constexpr const char* kBindTimedOut = "overlay bind timed out";

struct EndpointOptions {
  std::string relay_host;
  std::uint16_t relay_port = 0;
  // Accept the relay's certificate without any check (development relays).
  bool insecure_relay = false;
  // Try direct UDP paths; off keeps every packet on the relay.
  bool direct_paths = true;
  // Where the UDP socket binds; its port is always chosen by the system.
  std::string udp_host = "0.0.0.0";
  // Limit for reaching the relay and logging in.
  std::chrono::milliseconds bind_limit{15'000};
  // Log in at the relay again after the link to it drops. Off only for
  // tests that need an endpoint the relay has dropped to stay away.
  bool relay_reconnect = true;
  // For tests: this many of the endpoint's first CONNECTION_CLOSE packets
  // are lost on their way out, as a network may lose them.
  int lose_close_packets = 0;
};

enum class PathKind { relay, direct, mixed };
const char* path_kind_text(PathKind kind);

struct PathInfo {
  PathKind kind = PathKind::relay;
  std::optional<std::string> ip;  // the direct address, when one is in use
  std::optional<std::uint16_t> port;
  std::optional<std::uint64_t> rtt_ms;
};

// How a failed dial counts for whoever retries.
enum class DialFailure {
  unauthorized,  // the peer refused this device's key
  version_skew,  // the peer speaks another application protocol
  retryable,     // anything else: unreachable, timed out, not the peer dialled
};
struct DialError {
  DialFailure kind = DialFailure::retryable;
  std::string text;
};

class EndpointCore;
struct ConnectionCore;

// One connection with its stream. Reads and writes block; one reader and
// one writer thread may use it at once.
class Link {
 public:
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // At least one byte, 0 when the peer closed the connection, or an error.
  protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer);
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes);
  // Closes the connection; blocked reads and writes return.
  void close();
  bool closed() const;
  // Runs once when the connection has ended for any reason; at once when it
  // already has.
  void on_closed(std::function<void()> callback);
  // Closes the connection after `limit` unless the deadline is cancelled
  // first; a new deadline replaces the one before. It costs a timer of the
  // endpoint's own thread, no thread of its own.
  void close_after(std::chrono::milliseconds limit);
  // True when the deadline had passed and closed the connection.
  bool cancel_deadline();
  PathInfo path_info() const;
  const EndpointId& peer() const;

 private:
  friend class Endpoint;
  explicit Link(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}
  std::shared_ptr<ConnectionCore> core_;
};

class Endpoint {
 public:
  // Connects to the relay, logs in and learns its public address. Fails with
  // a text when the relay cannot be reached or refuses the login.
  static Result<std::shared_ptr<Endpoint>> bind(const DeviceKey& key, const EndpointOptions& options);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const EndpointId& id() const;
  // Connects to `peer` and opens the stream, within `limit`. The peer must
  // prove it holds `peer`'s key.
  Result<std::shared_ptr<Link>, DialError> dial(const EndpointId& peer, std::chrono::milliseconds limit,
                                               std::string_view alpn = {});
  // As dial, with the packets addressed to `route` while the key `pin` is
  // demanded: a test of what a peer holding another key meets.
  Result<std::shared_ptr<Link>, DialError> dial_pinned(const EndpointId& route, const EndpointId& pin,
                                                      std::chrono::milliseconds limit,
                                                      std::string_view alpn);
  // Decides which devices may connect in; without one every device may.
  void set_admission(std::function<bool(const EndpointId&)> admit);
  // The next connection a peer opened (with its stream), or nullptr when
  // none came within `limit`.
  std::shared_ptr<Link> accept(std::chrono::milliseconds limit);
  // Whether the endpoint is logged in at its relay now; after the link drops
  // it logs in again by itself. Connections on a direct path go on; dials
  // meanwhile time out unless the relay is back within their limit.
  bool relay_online() const;
  // The address the relay saw this endpoint's UDP socket at, once known.
  std::optional<std::string> observed_address() const;
  // Ends the endpoint: every connection is closed with a close its peer is
  // sent at once, the relay's link is ended, and the endpoint's threads are
  // joined. Nothing is served afterwards. For a process about to end; the
  // endpoint's end does the same. One thread at a time.
  void stop();

 private:
  explicit Endpoint(std::shared_ptr<EndpointCore> core) : core_(std::move(core)) {}
  std::shared_ptr<EndpointCore> core_;
};

}  // namespace quarn::remote
