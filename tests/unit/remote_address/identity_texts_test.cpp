// Endpoint ids and relay addresses: their accepted forms and their faults.

#include <gtest/gtest.h>

#include "remote/address/endpoint_id.h"
#include "remote/address/url_text.h"

namespace quarn::remote {
namespace {

// The public key of RFC 8032's first test vector, and the same in base 32.
const std::string kKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// 52 characters carry 260 bits for a key of 256, so the last character has four spare bits that
// must be zero. The final "a" meets this; the case below that ends in "b" sets a spare bit and is
// refused.
const std::string kKeyBase32 = "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena";
// The encoding of the base point.
const std::string kOtherKey = "5866666666666666666666666666666666666666666666666666666666666666";

TEST(EndpointId, FormsAndFaults) {
  // The length decides the form: 64 characters are read as hex, 52 as base 32, and the other
  // lengths here are refused. Capitals pass in base 32 but not in hex. Three well-formed hex texts
  // are no valid keys: y = 2 has no point on the curve, y = 1 with the sign bit set asks for a
  // negative zero x, and ed ff .. 7f is the field prime itself, not a reduced y.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kKey, kKey},
      {kKeyBase32, kKey},
      {"25NJQAMCWEFLPVKL73J4SZAHHIHOC4XT3KTCGJNPAINGR5YHKENA", kKey},
      {"D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A", "failed to decode hex string"},
      {"02" + std::string(62, '0'), "data is not a valid public key"},
      {"01" + std::string(60, '0') + "80", "data is not a valid public key"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "data is not a valid public key"},
      {"25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkenb", "failed to decode base32 string"},
      {"25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhken1", "failed to decode base32 string"},
      {"abc", "invalid length"},
      {kKey.substr(1), "invalid length"},
      {"", "invalid length"},
  };
  for (const auto& [text, result] : cases) {
    auto key = parse_endpoint_id(text);
    // A key is written back as lower-case hex and a failure gives its text, so one table can hold
    // both outcomes.
    EXPECT_EQ(key ? endpoint_id_text(*key) : key.error(), result) << text;
  }
}

TEST(RelayUrl, NormalForms) {
  // Scheme and host become lower case, the default port 443 goes while 8080 stays, and dot
  // segments are resolved. A space in the path is escaped, and a host outside ASCII turns into its
  // Punycode form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://relay.example", "https://relay.example/"},
      {"HTTPS://Relay.EXAMPLE:443/a b", "https://relay.example/a%20b"},
      {"http://r.example:8080/x/../y", "http://r.example:8080/y"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://[::1]:9/", "https://[::1]:9/"},
      {"quic://host:7/p", "quic://host:7/p"},
  };
  for (const auto& [text, normal] : cases) {
    auto url = normalize_absolute_url(text);
    EXPECT_EQ(url ? *url : url.error(), normal) << text;
  }
  for (std::string bad : {"relay.example", "", "https://", "not a url"})
    EXPECT_FALSE(normalize_absolute_url(bad).ok()) << bad;
}

}  // namespace
}  // namespace quarn::remote
