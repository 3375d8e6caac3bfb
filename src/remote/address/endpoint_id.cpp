/*
 * Turns endpoint ids into 32 raw bytes and back, and tests whether such bytes name a curve point.
 * Parsing picks its decoder by length alone: 64 characters are read as hexadecimal and anything
 * else as base 32, which then refuses lengths other than 52. Both ways lead through the point
 * check, so a key that parsing returns is a point. Writing a key as text makes no such check.
 */
#include "remote/address/endpoint_id.h"

#include <gmp.h>

namespace quarn::remote {
namespace {

// Needs at least 64 characters, which the caller's length test ensures. Capital digits are
// refused; "3f" gives 3 << 4 | 15 = 63.
Result<EndpointKey> decode_hex_lower(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  EndpointKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    int hi = digit(text[2 * i]);
    int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("failed to decode hex string");
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

Result<EndpointKey> decode_base32(std::string_view text) {
  if (text.size() != 52) return fail("invalid length");
  EndpointKey key{};
  std::uint32_t buffer = 0;
  int bits = 0;
  size_t out = 0;
  for (char raw : text) {
    char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= '2' && c <= '7') value = c - '2' + 26;
    else return fail("failed to decode base32 string");
    // At most 7 bits wait here between characters, so the buffer never holds more than 12.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      key[out++] = static_cast<std::uint8_t>(buffer >> bits);
      buffer &= (1u << bits) - 1;
    }
  }
  // 52 characters carry 4 bits beyond the 32 bytes; a canonical text has them zero.
  if (buffer != 0) return fail("failed to decode base32 string");
  return key;
}

// RAII holder for the GMP integers of the point check.
struct Mpz {
  // Owns memory that the destructor frees, so a copied holder would free it twice.
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

}  // namespace

bool is_ed25519_point(const EndpointKey& key) {
  Mpz p, d, y, y2, u, v, x, t, exponent, check;
  mpz_ui_pow_ui(p.v, 2, 255);
  mpz_sub_ui(p.v, p.v, 19);
  // d = -121665 / 121666 mod p
  mpz_set_ui(t.v, 121666);
  mpz_invert(t.v, t.v, p.v);
  mpz_set_si(d.v, -121665);
  mpz_mul(d.v, d.v, t.v);
  mpz_mod(d.v, d.v, p.v);

  // The key is little-endian with the sign of x in its last byte's top bit; reversed, that byte
  // comes first and the bit can be cleared before the import.
  EndpointKey be;
  for (size_t i = 0; i < key.size(); ++i) be[i] = key[key.size() - 1 - i];
  bool sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7f;
  mpz_import(y.v, be.size(), 1, 1, 0, 0, be.data());
  // A y of p or more would be a second spelling of a smaller y.
  if (mpz_cmp(y.v, p.v) >= 0) return false;

  mpz_mul(y2.v, y.v, y.v);
  mpz_mod(y2.v, y2.v, p.v);
  mpz_sub_ui(u.v, y2.v, 1);
  mpz_mod(u.v, u.v, p.v);
  mpz_mul(v.v, d.v, y2.v);
  mpz_add_ui(v.v, v.v, 1);
  mpz_mod(v.v, v.v, p.v);

  // x = (u/v)^((p+3)/8), then v*x^2 must be u or -u.
  mpz_invert(t.v, v.v, p.v);
  mpz_mul(t.v, t.v, u.v);
  mpz_mod(t.v, t.v, p.v);
  // The exponent is (2^255 - 16) / 8 = 2^252 - 2, so the shift by 3 loses nothing.
  mpz_add_ui(exponent.v, p.v, 3);
  mpz_fdiv_q_2exp(exponent.v, exponent.v, 3);
  mpz_powm(x.v, t.v, exponent.v, p.v);

  mpz_mul(check.v, x.v, x.v);
  mpz_mul(check.v, check.v, v.v);
  mpz_mod(check.v, check.v, p.v);
  // A result of -u also proves a root exists: x times a square root of -1 is then the real one.
  // Only the yes or no matters here, so x is not corrected.
  mpz_sub(t.v, p.v, u.v);
  mpz_mod(t.v, t.v, p.v);
  if (mpz_cmp(check.v, u.v) != 0 && mpz_cmp(check.v, t.v) != 0) return false;
  // x == 0 has no negative twin; a set sign bit then names no point.
  bool x_zero = mpz_sgn(u.v) == 0;
  return !(x_zero && sign);
}

Result<EndpointKey> parse_endpoint_id(std::string_view text) {
  Result<EndpointKey> key = text.size() == 64 ? decode_hex_lower(text) : decode_base32(text);
  if (!key) return key;
  if (!is_ed25519_point(*key)) return fail("data is not a valid public key");
  return key;
}

std::string endpoint_id_text(const EndpointKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t b : key) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

}  // namespace quarn::remote
