#include "client/daemon_versions.h"

namespace quarn::client {

bool daemon_version_matches(const std::optional<std::string>& version) {
  return version && *version == kRequiredDaemonVersion;
}

NodeStatus connected_status(const DaemonClient& client) {
  return daemon_version_matches(client.daemon_version()) ? NodeStatus::online : NodeStatus::versionMismatch;
}

NodeInfo node_info_of(const DaemonClient& client) {
  return NodeInfo{client.daemon_version(), client.system_info()};
}

bool is_protocol_mismatch(std::string_view hello_error) {
  // An error reply reads "code: message"; only the client's own check has this shape.
  return hello_error.starts_with("daemon proto ") && hello_error.find(" != app proto ") != std::string_view::npos;
}

}  // namespace quarn::client
