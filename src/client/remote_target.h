#pragma once
// What a remote connection needs to reach one configured node.

#include <string>

namespace quarn::client {

struct RemoteTarget {
  std::string endpointId;
  std::string relayUrl;  // trimmed; the default relay when the node names none
  bool insecureRelay = false;
  bool operator==(const RemoteTarget&) const = default;
};

}  // namespace quarn::client
