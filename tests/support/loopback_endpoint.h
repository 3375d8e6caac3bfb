#pragma once
// The options of an overlay endpoint that reaches a test's relay on loopback.

#include "remote/overlay_endpoint.h"

namespace quarn::test {

inline remote::EndpointOptions loopback_endpoint(int relay_port, bool direct_paths) {
  remote::EndpointOptions options;
  options.relay_host = "127.0.0.1";
  options.relay_port = static_cast<std::uint16_t>(relay_port);
  options.insecure_relay = true;
  options.direct_paths = direct_paths;
  options.udp_host = "127.0.0.1";
  return options;
}

}  // namespace quarn::test
