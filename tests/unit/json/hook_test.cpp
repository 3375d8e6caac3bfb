// Types of other modules map themselves through json_read/json_write hooks;
// their errors take the reader's positions like built-in ones.

#include <gtest/gtest.h>

#include "test_records.h"

namespace hooked {

enum class Colour { red, blue };

// A value that is no string fails inside read_string_view, which words the error with "a colour
// name"; QUARN_TRY passes it on and out stays untouched. A string with another text is the hook's
// own error: the reader stands just past the closing quote by then, so {"colour":"green"} is
// reported at column 17, the last character of "green" with its quotes.
quarn::Status json_read(quarn::json::Reader& r, Colour& out) {
  std::string_view text;
  QUARN_TRY(r.read_string_view(text, "a colour name"));
  if (text == "red") {
    out = Colour::red;
  } else if (text == "blue") {
    out = Colour::blue;
  } else {
    return r.invalid_value(quarn::json::unexpected_string(text), "red or blue");
  }
  return {};
}

void json_write(quarn::json::Writer& w, const Colour& c) { w.string(c == Colour::red ? "red" : "blue"); }

// A number with a text rule of its own: one decimal, written as it stands.
struct Share {
  double percent = 0;
};

quarn::Status json_read(quarn::json::Reader& r, Share& out) {
  QUARN_TRY(r.read_f64(out.percent, "a share"));
  // Both ends are allowed: 0 and 100 pass, 101.5 fails. The number is already consumed and stored
  // when it is checked, so the error stands at its last digit (column 33 in the table) and out
  // keeps the refused number.
  if (out.percent < 0 || out.percent > 100) return r.custom_error("share out of range");
  return {};
}

void json_write(quarn::json::Writer& w, const Share& s) {
  char text[16];
  // "%.1f" gives 0 as "0.0" and 12.25, an exact tie in binary, as "12.2", since the tie goes to
  // the even digit. The longest share in range, "100.0", needs six of the sixteen bytes.
  std::snprintf(text, sizeof text, "%.1f", s.percent);
  w.raw_number(text);
}

// Puts hooked types in each place a field can hold them: directly, inside an optional and as list
// elements. A null trim never reaches the Colour hook's texts, and left-out shares become an empty
// list.
struct Paint {
  Colour colour = Colour::red;
  std::optional<Colour> trim;
  std::vector<Share> shares;
  static constexpr auto json_record() {
    using quarn::json::field;
    return quarn::json::record("Paint", field("colour", &Paint::colour), field("trim", &Paint::trim),
                               field("shares", &Paint::shares, quarn::json::defaulted));
  }
};

}  // namespace hooked

namespace quarn::json::test {
namespace {

class HookRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HookRead, GivesValueOrExactError) {
  const ReadCase& c = GetParam();
  // The expected text is either "ok " and the value written back as JSON, or the error with its
  // position, so a good case runs json_read and json_write together.
  EXPECT_EQ(c.read_as(c.body), c.expected) << c.body;
}

const ReadCase kHooks[] = {
    {"values", outcome<hooked::Paint>, R"({"colour":"blue","trim":"red","shares":[12.25,0]})",
     R"(ok {"colour":"blue","trim":"red","shares":[12.2,0.0]})"},
    {"null_optional_hook", outcome<hooked::Paint>, R"({"colour":"red","trim":null})",
     R"(ok {"colour":"red","trim":null,"shares":[]})"},
    {"invalid_value_after_text", outcome<hooked::Paint>, R"({"colour":"green"})",
     "invalid value: string \"green\", expected red or blue at line 1 column 17"},
    {"invalid_type_names_hook_expectation", outcome<hooked::Paint>, R"({"colour":5})",
     "invalid type: integer `5`, expected a colour name at line 1 column 11"},
    {"custom_error_after_number", outcome<hooked::Paint>, R"({"colour":"red","shares":[1,101.5]})",
     "share out of range at line 1 column 33"},
    {"hook_expectation_for_array", outcome<hooked::Paint>, R"({"colour":"red","shares":[[]]})",
     "invalid type: sequence, expected a share at line 1 column 26"},
};
// The case name becomes part of the test name, so it must be unique within the table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Hooks, HookRead, ::testing::ValuesIn(kHooks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn::json::test
