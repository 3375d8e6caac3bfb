#include "client/node_connector.h"

#include "client/daemon_versions.h"

namespace quarn::client {

ConnectFailure classify_hello_failure(std::string text) {
  const auto kind = is_protocol_mismatch(text) ? ConnectFailureKind::versionSkewed : ConnectFailureKind::retryable;
  return ConnectFailure{kind, std::move(text)};
}

}  // namespace quarn::client
