#include "update/version_order.h"

#include <cstdint>
#include <optional>

#include "common/unicode_text.h"

namespace quarn::update {

namespace {

std::optional<std::uint64_t> part_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The text up to the next "." (all of it when there is none), advancing past the dot.
std::string_view next_part(std::string_view& rest, bool& used_up) {
  const std::size_t dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  if (dot == std::string_view::npos) {
    used_up = true;
    rest = {};
  } else {
    rest.remove_prefix(dot + 1);
  }
  return part;
}

// -1, 0 or 1 as bytes compare unsigned; a proper prefix is smaller.
int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool version_newer(std::string_view a, std::string_view b) {
  std::string_view rest_a = trim_unicode_space(a);
  std::string_view rest_b = trim_unicode_space(b);
  // An empty text is still one (empty) part, so "used up" is tracked apart
  // from the remaining text being empty.
  bool done_a = false, done_b = false;
  while (!done_a || !done_b) {
    const std::string_view pa = done_a ? std::string_view("0") : next_part(rest_a, done_a);
    const std::string_view pb = done_b ? std::string_view("0") : next_part(rest_b, done_b);
    const auto na = part_number(pa), nb = part_number(pb);
    if (na && nb) {
      if (*na != *nb) return *na > *nb;
      continue;
    }
    if (const int order = compare_bytes(pa, pb); order != 0) return order > 0;
  }
  return false;
}

}  // namespace quarn::update
