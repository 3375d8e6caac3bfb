// Reads arbitrary text as a pairing token. Any input gives a token or a
// failure, never a crash; a token read encodes to a text that reads back to
// the same token.

#include <cstdlib>
#include <string_view>

#include "pairing/pairing_token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto token = quarn::pairing::decode_pairing_token(text);
  if (!token) return 0;
  std::string encoded = quarn::pairing::encode_pairing_token(*token);
  auto again = quarn::pairing::decode_pairing_token(encoded);
  if (!again || again->relay != token->relay || again->workerPubkey != token->workerPubkey ||
      again->insecureRelay != token->insecureRelay || again->otp != token->otp)
    std::abort();
  return 0;
}
