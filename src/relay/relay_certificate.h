#pragma once
// The relay's TLS certificate: read from PEM files, or made afresh and
// self-signed for a development relay that endpoints reach with the
// insecure-relay flag.

#include <gnutls/gnutls.h>

#include <string>

#include "base/result.h"

namespace quarn::relay {

// Fills `credentials` with the key pair; empty paths make a self-signed one.
Status load_relay_certificate(gnutls_certificate_credentials_t credentials,
                              const std::string& cert_path, const std::string& key_path);

}  // namespace quarn::relay
