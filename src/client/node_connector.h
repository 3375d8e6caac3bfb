#pragma once
// How resolution and supervision reach a remote node. The overlay implements
// it; tests use stand-ins. A failure carries its kind, decided where the
// cause is known, so no caller guesses from an error text: only a peer that
// really refused this device's key is unauthorized, only a protocol mismatch
// is version-skewed, everything else is worth another attempt.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "client/daemon_client.h"
#include "client/front_end.h"
#include "client/remote_target.h"

namespace quarn::client {

enum class ConnectFailureKind : std::uint8_t { retryable, unauthorized, versionSkewed };

struct ConnectFailure {
  ConnectFailureKind kind = ConnectFailureKind::retryable;
  std::string text;
};

using RemoteConnection = Result<DaemonClientPtr, ConnectFailure>;

class NodeConnector {
 public:
  virtual ~NodeConnector() = default;
  // Blocks until the node's client has completed its Hello (never a null
  // client) or the attempt failed; its duration is the connector's to bound.
  virtual RemoteConnection connect_remote(const EventSinkPtr& events, std::uint32_t app_pid,
                                          const RemoteTarget& target) = 0;
};

// The kind of a failed `client_hello`: its protocol check is a skew, a
// node's error reply refusing the device is unauthorized, any other failure
// (time-out, other error replies, an unreadable reply) is retryable.
ConnectFailure classify_hello_failure(std::string text);

}  // namespace quarn::client
