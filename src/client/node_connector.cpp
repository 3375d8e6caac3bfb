#include "client/node_connector.h"

#include "client/daemon_versions.h"
#include "protocol/error_reply.h"

namespace quarn::client {

ConnectFailure classify_hello_failure(std::string text) {
  auto kind = ConnectFailureKind::retryable;
  if (is_protocol_mismatch(text)) kind = ConnectFailureKind::versionSkewed;
  // An error reply reads "code: message"; this code is a node's refusal of the device.
  else if (text.starts_with(std::string(protocol::error_code::unauthorized) + ": ")) kind = ConnectFailureKind::unauthorized;
  return ConnectFailure{kind, std::move(text)};
}

}  // namespace quarn::client
