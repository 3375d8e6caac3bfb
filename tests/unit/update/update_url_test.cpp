/*
 * Checks how the update address is taken from an environment variable: trimmed at both ends,
 * Unicode blanks included, with the built-in address used when the variable is unset, blank or not
 * valid UTF-8.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "update/update_url.h"

namespace quarn::update {
namespace {

struct UrlCase {
  std::optional<std::string> value;  // nullopt: unset
  std::string url;
};

TEST(UpdateUrl, TakesTheTrimmedVariableOrTheBuiltInAddress) {
  const std::string built_in = "https://quarn.example/releases/latest.json";
  // Nothing checks that the text is an address, and blanks inside it stay.
  const UrlCase cases[] = {
      {std::nullopt, built_in},
      {"", built_in},
      {" \t\n", built_in},
      {"\xE2\x80\x83\xC2\xA0", built_in},  // Unicode blanks only
      {"\xFF" "https://other/x.json", built_in},  // not valid UTF-8
      {"  https://other.test/latest.json\n", "https://other.test/latest.json"},
      {"\xE3\x80\x80http://plain.test/m.json\xC2\xA0", "http://plain.test/m.json"},
      {"not even an address", "not even an address"},
      {"https://inner spaces stay/", "https://inner spaces stay/"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    // A nullopt leaves the variable unset, a case apart from setting it to empty text.
    env.set(kUpdateUrlVariable, c.value);
    EXPECT_EQ(update_url(), c.url) << (c.value ? *c.value : "(unset)");
  }
}

}  // namespace
}  // namespace quarn::update
