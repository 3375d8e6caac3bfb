#pragma once
// The device's side of the pairing exchange and of the probe that tells
// whether a node already accepts this device, over any blocking stream pair.
// Error texts never hold the secret or the proof.

#include <string>
#include <variant>

#include "base/result.h"
#include "pairing/pair_proof.h"
#include "protocol/byte_stream.h"

namespace quarn::pairing {

enum class HandshakeOutcome { paired, openerRefused };

Result<HandshakeOutcome> pair_handshake(protocol::InputStream& in, protocol::OutputStream& out,
                                        const Secret& secret, const PublicKey& node_key,
                                        const PublicKey& device_key);

Result<void> hello_probe(protocol::InputStream& in, protocol::OutputStream& out, std::uint32_t app_pid);

}  // namespace quarn::pairing
