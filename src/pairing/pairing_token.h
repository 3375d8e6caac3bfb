#pragma once
// The pairing token a node issues: URL-safe Base64 (no padding) of a JSON
// record naming the relay, the node's key, the relay flag and the one-time
// secret. The token text is a secret in itself: never log it.

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace quarn::pairing {

struct PairingToken {
  std::string relay;
  std::string workerPubkey;
  bool insecureRelay = false;
  std::string otp;  // 64 hexadecimal digits
  static constexpr auto json_record() {
    return json::record("PairingToken", json::field("relay", &PairingToken::relay),
                        json::field("workerPubkey", &PairingToken::workerPubkey),
                        json::field("insecureRelay", &PairingToken::insecureRelay),
                        json::field("otp", &PairingToken::otp));
  }
};

// White space around the text is ignored. Fails with the Base64 decoder's
// message or the JSON reader's "{} at line {} column {}".
Result<PairingToken> decode_pairing_token(std::string_view text);
std::string encode_pairing_token(const PairingToken& token);

}  // namespace quarn::pairing

QUARN_JSON_EXTERN(quarn::pairing::PairingToken);
