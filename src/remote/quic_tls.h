#pragma once
// The TLS side of overlay connections: both ends present their device key as
// a raw Ed25519 public key (no certificates), and each end reads the other's
// key out of the handshake to pin or to admit it.

#include <gnutls/gnutls.h>

#include <optional>

#include "base/result.h"
#include "remote/device_key.h"

namespace quarn::remote {

inline constexpr const char* kAlpn = "quarn/term/0";

// Credentials presenting `key`; `verify` runs inside every handshake that
// uses them and decides on the peer (0 admits, negative refuses).
Result<gnutls_certificate_credentials_t> make_identity_credentials(
    const DeviceKey& key, gnutls_certificate_verify_function* verify);

// A QUIC-ready session (client or server) over the credentials, offering
// `alpn` alone.
Result<gnutls_session_t> make_quic_session(bool server, gnutls_certificate_credentials_t credentials,
                                           std::string_view alpn);

// The peer's raw public key from a session inside its verify function.
std::optional<EndpointId> peer_public_key(gnutls_session_t session);

}  // namespace quarn::remote
