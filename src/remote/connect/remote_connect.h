#pragma once
// Reaching a remote node: the relay URL in force, one overlay endpoint per
// (relay URL, insecure flag) for the life of the process, and the dial that
// turns a node's endpoint id into a connected stream or a greeted client.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "client/daemon_client.h"
#include "client/node_connector.h"
#include "client/remote_target.h"
#include "remote/overlay_endpoint.h"

namespace quarn::remote {

inline constexpr std::chrono::milliseconds kDialLimit{15'000};
// A placeholder on a reserved domain until a relay service exists.
inline constexpr const char* kBuiltInRelayUrl = "https://relay.quarn.example/";
inline constexpr const char* kRelayUrlVariable = "QUARN_RELAY_URL";

// QUARN_RELAY_URL when it holds text after trimming, else the built-in URL.
std::string relay_url();

using client::RemoteTarget;

// The relay URL's host and port (443 for https, 80 for http when absent).
struct RelayAddress {
  std::string serialised;  // the URL in its normal form
  std::string host;
  std::uint16_t port = 0;
};
Result<RelayAddress> parse_relay_url(std::string_view text);

// Get-or-create; binding waits at most 15 seconds.
Result<std::shared_ptr<Endpoint>> overlay_endpoint(const RelayAddress& relay, const DeviceKey& key,
                                                   bool insecure);

// A connected stream to a node, ready for a DaemonClient.
struct RemoteStream {
  std::unique_ptr<protocol::InputStream> reader;
  std::unique_ptr<protocol::OutputStream> writer;
  // Turns true when the connection ends other than through `shutdown`.
  std::shared_ptr<std::atomic<bool>> closed;
  // Closes the connection without raising `closed`.
  std::function<void()> shutdown;
  // Connection type, address and round-trip time of the live connection.
  std::function<PathInfo()> path_info;
};

// Reads the target, loads the device key, gets the overlay and dials the
// node within 15 seconds. Failures carry the texts the callers show.
Result<RemoteStream, DialError> connect_remote_stream(const RemoteTarget& target);

// The stream with a DaemonClient over it that has completed its Hello.
client::RemoteConnection connect_remote(const client::EventSinkPtr& events, std::uint32_t app_pid,
                                        const RemoteTarget& target);

// What resolution and supervision are given to reach remote nodes.
class OverlayConnector final : public client::NodeConnector {
 public:
  client::RemoteConnection connect_remote(const client::EventSinkPtr& events, std::uint32_t app_pid,
                                          const RemoteTarget& target) override {
    return remote::connect_remote(events, app_pid, target);
  }
};

}  // namespace quarn::remote
