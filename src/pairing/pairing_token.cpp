/*
 * Converts a pairing token between record and text: reading trims, decodes Base64 and parses JSON,
 * and writing serialises and encodes.
 */
#include "pairing/pairing_token.h"

#include "common/base64.h"

QUARN_JSON_INSTANTIATE(quarn::pairing::PairingToken);

namespace quarn::pairing {
namespace {

// A fixed ASCII set, so the result does not depend on the locale as std::isspace does.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Result<PairingToken> decode_pairing_token(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  auto json_text = base64url_decode(text);
  if (!json_text.ok()) return fail(std::move(json_text).error());
  return json::read<PairingToken>(*json_text);
}

std::string encode_pairing_token(const PairingToken& token) { return base64url_encode(json::write(token)); }

}  // namespace quarn::pairing
