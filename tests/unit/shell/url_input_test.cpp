// What an address is before GLib parses it: the URL standard's first steps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/url_input.h"

namespace quarn::shell {
namespace {

using namespace std::string_literals;

TEST(UrlParserInput, LeadingAndTrailingC0ControlsAndSpacesGoAndTabsAndNewlinesAnywhere) {
  struct Case {
    std::string input;
    std::string parsed;
  };
  const std::vector<Case> cases = {
      // The standard's own examples of both steps.
      {" https://example.org ", "https://example.org"},
      {"ht\ntps://example.org", "https://example.org"},
      {"https://ex\tample.org/", "https://example.org/"},
      {" http://127.0.0.1:8000/page ", "http://127.0.0.1:8000/page"},
      {"\t\n\r\f\v http://h/ \r\n", "http://h/"},
      {"\0\x01\x1f http://h/p\x7f\x1f\0"s, "http://h/p\x7f"},
      {"http://h/a\r\nb\tc", "http://h/abc"},
      // Inside, a blank or another control stays; the parser judges it.
      {"http://h/a b", "http://h/a b"},
      {"http://h/a\x01"s + "b", "http://h/a\x01"s + "b"},
      // Only C0 controls and U+0020: a no-break space is no blank here.
      {"\xc2\xa0http://h/", "\xc2\xa0http://h/"},
      {" \t\n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_parser_input(c.input), c.parsed) << testing::PrintToString(c.input);
}

}  // namespace
}  // namespace quarn::shell
