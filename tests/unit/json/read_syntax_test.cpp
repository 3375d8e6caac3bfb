// Syntax errors of the JSON text itself: where they are reported, in values
// that are read and in values that are skipped, and the nesting limit.

#include <gtest/gtest.h>

#include "test_records.h"

namespace quarn::json::test {
namespace {

// Five tables share this fixture: Numbers, Strings, Structure, Skipped and Depth. Some case names,
// such as leading_zero and missing_comma, stand in two of them, which works because the table's
// prefix is part of the test name.
class SyntaxRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SyntaxRead, GivesValueOrExactError) {
  const ReadCase& c = GetParam();
  // The message and its position are one text, so an error moved by a single column fails the case
  // just as a wrong message does.
  EXPECT_EQ(c.read_as(c.body), c.expected) << c.body;
}

// Value takes any kind of JSON, so no type error can hide a syntax error. A number cut off by the
// end of the text reports EOF, while a wrong character in the same place is an invalid number:
// "1." against "1.e5". A zero may not be followed by a digit, so "01" fails at column 2. In "12x"
// the number is complete at 12, and the x is trailing text, not part of a bad number. Values that
// pass are written in a uniform way: 1E2 comes back as 100.0.
const ReadCase kNumbers[] = {
    {"leading_zero", outcome<Value>, "01", "invalid number at line 1 column 2"},
    {"negative_leading_zero", outcome<Value>, "-01", "invalid number at line 1 column 3"},
    {"minus_alone", outcome<Value>, "-", "EOF while parsing a value at line 1 column 1"},
    {"minus_letter", outcome<Value>, "-a", "invalid number at line 1 column 2"},
    {"point_at_end", outcome<Value>, "1.", "EOF while parsing a value at line 1 column 2"},
    {"point_without_digits", outcome<Value>, "1.e5", "invalid number at line 1 column 3"},
    {"exponent_at_end", outcome<Value>, "1e", "EOF while parsing a value at line 1 column 2"},
    {"exponent_sign_at_end", outcome<Value>, "1e+", "EOF while parsing a value at line 1 column 3"},
    {"exponent_letter", outcome<Value>, "1ex", "invalid number at line 1 column 3"},
    {"number_then_letter", outcome<Value>, "12x", "trailing characters at line 1 column 3"},
    {"minus_zero_is_float", outcome<Value>, "-0", "ok -0.0"},
    {"kinds_kept", outcome<Value>, "[18446744073709551615,-9223372036854775808,1E2,-0.0,0.5]",
     "ok [18446744073709551615,-9223372036854775808,100.0,-0.0,0.5]"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, SyntaxRead, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

const ReadCase kStrings[] = {
    {"escapes_decoded", outcome<std::string>, R"("\"\\\/\b\f\n\r\t\u00e9\u20AC")", "ok \"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xE2\x82\xAC\""},
    {"surrogate_pair", outcome<std::string>, R"("\uD83D\uDE00")", "ok \"\xF0\x9F\x98\x80\""},
    {"raw_tab", outcome<std::string>, "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"raw_line_feed", outcome<std::string>, "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"unterminated", outcome<std::string>, R"("abc)", "EOF while parsing a string at line 1 column 4"},
    {"backslash_at_end", outcome<std::string>, R"("abc\)", "EOF while parsing a string at line 1 column 5"},
    {"unknown_escape", outcome<std::string>, R"("\x41")", "invalid escape at line 1 column 3"},
    {"short_hex_escape", outcome<std::string>, R"("\u12")", "EOF while parsing a string at line 1 column 6"},
    {"bad_hex_digit", outcome<std::string>, R"("\u12G4")", "invalid escape at line 1 column 7"},
    {"lone_trailing_surrogate", outcome<std::string>, R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
    {"lone_surrogate_below_the_bytes", outcome<std::string>, R"("\uDC7F")", "lone leading surrogate in hex escape at line 1 column 7"},
    // U+DC80 to U+DCFF alone stand for the raw bytes 0x80 to 0xFF.
    {"escaped_raw_bytes", outcome<std::string>, R"("a\udcff\uDC80b")", R"(ok "a\udcff\udc80b")"},
    {"escaped_bytes_are_bytes_even_when_they_spell_a_character", outcome<std::string>, R"("\udcc3\udca9")", "ok \"\xC3\xA9\""},
    {"pair_ending_in_dc80", outcome<std::string>, R"("\uD800\uDC80")", "ok \"\xF0\x90\x82\x80\""},
    {"leading_surrogate_then_quote", outcome<std::string>, R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
    {"leading_surrogate_then_other_escape", outcome<std::string>, R"("\uD800\n")",
     "unexpected end of hex escape at line 1 column 9"},
    {"leading_surrogate_then_letter", outcome<std::string>, R"("\uD800\u0041")",
     "lone leading surrogate in hex escape at line 1 column 13"},
    {"leading_surrogate_at_end", outcome<std::string>, R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
    {"invalid_utf8_byte", outcome<std::string>, "\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
    {"overlong_utf8", outcome<std::string>, "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
    {"utf8_surrogate", outcome<std::string>, "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
    {"utf8_cut_short", outcome<std::string>, "\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
    {"utf8_above_range", outcome<std::string>, "\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
    {"utf8_valid_mixed", outcome<std::string>, "\"x\xE2\x82\xAC\xF0\x9F\x98\x80\\ny\"", "ok \"x\xE2\x82\xAC\xF0\x9F\x98\x80\\ny\""},
    // A control character in a skipped text is reported where it stands,
    // one in a text that is read just after it.
    {"control_in_read_text", outcome<Kill>, "{\"op\":\"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
    {"control_in_skipped_text", outcome<Kill>, "{\"x\":\"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
    {"skipped_text_not_decoded", outcome<IdOnly>, "{\"x\":\"\xFF\\uDC00\"}", R"(ok {"id":0})"},
    {"key_is_decoded_and_checked", outcome<IdOnly>, "{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
};
INSTANTIATE_TEST_SUITE_P(Strings, SyntaxRead, ::testing::ValuesIn(kStrings),
                         [](const auto& info) { return std::string(info.param.name); });

// The error names what was awaited and stands at the character found instead, or at the last one
// when the text ends. Right after the opening brace, a key or a member, the end is "EOF while
// parsing an object"; after a comma it is "EOF while parsing a value". An empty body has consumed
// nothing and reports column 0. A byte order mark is not passed over, so its first byte fails as a
// value. A Value refuses a repeated key, unlike the env map of Pane, which keeps the last one.
const ReadCase kStructure[] = {
    {"empty_body", outcome<Kill>, "", "EOF while parsing a value at line 1 column 0"},
    {"only_whitespace", outcome<Value>, " \n ", "EOF while parsing a value at line 2 column 1"},
    {"byte_order_mark", outcome<Kill>, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"open_brace_only", outcome<Kill>, "{", "EOF while parsing an object at line 1 column 1"},
    {"open_brace_then_line_feed", outcome<Kill>, "{\n", "EOF while parsing an object at line 2 column 0"},
    {"key_not_string", outcome<Kill>, "{1:2}", "key must be a string at line 1 column 2"},
    {"comma_first", outcome<Kill>, "{,}", "key must be a string at line 1 column 2"},
    {"comma_before_brace", outcome<Kill>, R"({"id":1,})", "trailing comma at line 1 column 9"},
    {"missing_comma", outcome<Kill>, R"({"id":1 "op":"k"})", "expected `,` or `}` at line 1 column 9"},
    {"missing_colon", outcome<Kill>, R"({"id" 1})", "expected `:` at line 1 column 7"},
    {"ends_after_key", outcome<Kill>, R"({"id")", "EOF while parsing an object at line 1 column 5"},
    {"ends_after_member", outcome<Kill>, R"({"id":1)", "EOF while parsing an object at line 1 column 7"},
    {"ends_after_comma", outcome<Kill>, R"({"id":1,)", "EOF while parsing a value at line 1 column 8"},
    {"value_trailing_comma_in_array", outcome<Value>, "[1,]", "trailing comma at line 1 column 4"},
    {"value_missing_comma_in_array", outcome<Value>, "[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"value_bad_start", outcome<Value>, "[1,}", "expected value at line 1 column 4"},
    {"value_repeated_key", outcome<Value>, R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
    {"list_of_records", outcome<std::vector<Rect>>, "[[1,2,3,4],{\"x\":0}]", "missing field `y` at line 1 column 18"},
};
INSTANTIATE_TEST_SUITE_P(Structure, SyntaxRead, ::testing::ValuesIn(kStructure),
                         [](const auto& info) { return std::string(info.param.name); });

// Skipped values are checked with their own rules: brackets and braces must
// match and close, but no number is evaluated.
const ReadCase kSkipped[] = {
    {"nested_mixed", outcome<IdOnly>, R"({"x":[{"a":[]},{},[[null,true,false,-1.5e3,"s"]]],"id":2})", R"(ok {"id":2})"},
    {"number_out_of_range_is_not_evaluated", outcome<IdOnly>, R"({"x":1e999,"id":2})", R"(ok {"id":2})"},
    {"comma_before_bracket", outcome<IdOnly>, R"({"x":[1,]})", "expected value at line 1 column 9"},
    {"comma_before_brace", outcome<IdOnly>, R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
    {"missing_comma", outcome<IdOnly>, R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    {"missing_member_comma", outcome<IdOnly>, R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
    {"missing_colon", outcome<IdOnly>, R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
    {"leading_zero", outcome<IdOnly>, R"({"x":01})", "invalid number at line 1 column 7"},
    {"point_without_digits", outcome<IdOnly>, R"({"x":1.})", "invalid number at line 1 column 8"},
    {"minus_alone", outcome<IdOnly>, R"({"x":-})", "invalid number at line 1 column 7"},
    {"exponent_without_digits", outcome<IdOnly>, R"({"x":1e})", "invalid number at line 1 column 8"},
    {"bad_escape", outcome<IdOnly>, R"({"x":"\q"})", "invalid escape at line 1 column 8"},
    {"bad_literal", outcome<IdOnly>, R"({"x":tru})", "expected ident at line 1 column 9"},
    {"ends_in_list", outcome<IdOnly>, R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
    {"ends_in_object", outcome<IdOnly>, R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
    {"mismatched_close", outcome<IdOnly>, R"({"x":[1}})", "expected `,` or `]` at line 1 column 8"},
};
// Skipping words some errors differently from reading. [1,] is "trailing comma" when read but
// "expected value" when skipped, and {"a":1,} gives "key must be a string". 1e999 passes, since
// only the form of a skipped number is checked. Anyone merging the two paths has to keep both sets
// of messages.
INSTANTIATE_TEST_SUITE_P(Skipped, SyntaxRead, ::testing::ValuesIn(kSkipped),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds head, then the given number of opening brackets, as many closing ones, then tail:
// nested("", 2, "") is [[]], with the innermost list empty.
std::string nested(std::string_view head, int levels, std::string_view tail) {
  std::string body(head);
  // levels must not be negative: the cast would turn it into a huge count, and append would throw.
  body.append(static_cast<std::size_t>(levels), '[');
  body.append(static_cast<std::size_t>(levels), ']');
  body += tail;
  return body;
}

// Joins part to itself the given number of times; zero or less gives an empty text. The depth
// table uses it for objects that are opened and never closed, which is enough because the limit is
// hit before the text ends.
std::string repeated(std::string_view part, int times) {
  std::string body;
  for (int i = 0; i < times; ++i) body += part;
  return body;
}

// 127 levels read and the 128th bracket fails, the record's own brace
// counting as the first level, whether the nesting is read or skipped.
const ReadCase kDepth[] = {
    {"value_127", outcome<Value>, nested("", 127, ""), "ok " + nested("", 127, "")},
    {"value_128", outcome<Value>, nested("", 128, ""), "recursion limit exceeded at line 1 column 128"},
    {"skipped_126_inside_record", outcome<IdOnly>, nested(R"({"x":)", 126, "}"), R"(ok {"id":0})"},
    {"skipped_127_inside_record", outcome<IdOnly>, nested(R"({"x":)", 127, "}"),
     "recursion limit exceeded at line 1 column 132"},
    {"list_values_127", outcome<std::vector<Value>>, nested("", 127, ""), "ok " + nested("", 127, "")},
    {"launchers_inside_record", outcome<Pane>, nested(R"({"id":"p","rect":[0,0,0,0],"launchers":)", 127, "}"),
     "recursion limit exceeded at line 1 column 166"},
    {"objects_128", outcome<Value>, repeated(R"({"a":)", 128), "recursion limit exceeded at line 1 column 636"},
};
// The columns follow from the limit. {"x": takes five columns and its brace is level 1, so the
// 127th bracket is level 128 and stands at column 5 + 127 = 132. In the launchers case the text
// before the brackets has 39 columns, giving 166; the rect list in it is already closed and no
// longer counts. Each repeated {"a": also takes five, so the 128th brace stands at 127 * 5 + 1 =
// 636.
INSTANTIATE_TEST_SUITE_P(Depth, SyntaxRead, ::testing::ValuesIn(kDepth),
                         [](const auto& info) { return std::string(info.param.name); });

// The depth comes back after each closed value, so siblings do not add up.
TEST(SyntaxReadDepth, SiblingsDoNotAccumulate) {
  std::string body = "[";
  // The comma goes before each list except the first, so the body has no trailing comma. With the
  // outer bracket the deepest point is level 121, well under the limit, while levels that were
  // never given back would pass 127 within the second list.
  for (int i = 0; i < 300; ++i) body += nested(i ? "," : "", 120, "");
  body += "]";
  EXPECT_TRUE(read<Value>(body).ok());
  // The same check for skipped values: the tail of the first nested text carries the key "b", so
  // one record holds two lists of 120 levels. Each reaches level 121 with the record's brace;
  // added up they would make 241 and fail.
  EXPECT_TRUE(read<IdOnly>(R"({"a":)" + nested("", 120, R"(,"b":)") + nested("", 120, "}")).ok());
}

}  // namespace
}  // namespace quarn::json::test
