/*
 * Cleans address text before parsing by narrowing a range from both ends, then copying what is
 * kept.
 */
#include "shell/url_input.h"

#include <algorithm>

namespace quarn::shell {

std::string url_parser_input(std::string_view input) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  auto first = std::find_if_not(input.begin(), input.end(), c0_or_space);
  auto last = std::find_if_not(input.rbegin(), input.rend(), c0_or_space).base();
  std::string out;
  // Input of blanks alone leaves `first` at the end and `last` at the beginning, and the negative
  // length would become a huge reserve.
  if (first >= last) return out;
  out.reserve(static_cast<std::size_t>(last - first));
  std::copy_if(first, last, std::back_inserter(out), [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
  return out;
}

}  // namespace quarn::shell
