#pragma once
// Pairing this device with a node from the token its operator issued: the
// exchange over the overlay, then, when the node will not pair now, a probe
// whether it already accepts this device.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/config_manager.h"
#include "pairing/pair_proof.h"
#include "remote/overlay_endpoint.h"

namespace quarn::pairing {

using config::PairedNode;

// Blocks until the pairing ends.
Result<PairedNode> pair_with_token(std::string_view token_text);

Result<void> pair_node(remote::Endpoint& overlay, const remote::EndpointId& node, const Secret& secret,
                       const PublicKey& device_key, std::chrono::milliseconds limit);

}  // namespace quarn::pairing
