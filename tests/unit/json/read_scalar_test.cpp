// Scalars read into typed fields: integer ranges, the three number kinds,
// floats, booleans and texts, with the invalid-type and invalid-value texts.

#include <gtest/gtest.h>

#include <cmath>

#include "test_records.h"

namespace quarn::json::test {
namespace {

// Runs the integer table and the table of other scalars. Most bodies of the second are a bare
// scalar, so a column there is simply a place within that scalar, or 0 when nothing has been
// consumed.
class ScalarRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ScalarRead, GivesValueOrExactError) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(c.read_as(c.body), c.expected) << c.body;
}

// Wraps a u16 in an object so that errors are placed inside a larger text. {"cols": takes eight
// columns, so the value starts at column 9 and 70000 is reported at column 13, its last digit; an
// opening bracket is reported at column 8, before it is consumed.
struct Cols {
  std::uint16_t cols = 0;
  static constexpr auto json_record() { return record("Cols", field("cols", &Cols::cols)); }
};

// The form of the number picks its kind before the field's range is looked at. A fraction, an
// exponent or -0 makes it floating point, so 80.0 and 8e1 are invalid types for a u16 although
// their value would fit. Whole numbers stay integers from the i64 minimum up to the u64 maximum,
// and outside the field's range they are invalid values: 9223372036854775808 is one for an i64.
// One step beyond those limits, as with 18446744073709551616, the number turns into floating point
// and the error becomes an invalid type.
const ReadCase kIntegerFields[] = {
    {"in_range", outcome<Cols>, R"({"cols":65535})", R"(ok {"cols":65535})"},
    {"above_range", outcome<Cols>, R"({"cols":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 13"},
    {"negative", outcome<Cols>, R"({"cols":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
    {"fraction", outcome<Cols>, R"({"cols":80.0})", "invalid type: floating point `80.0`, expected u16 at line 1 column 12"},
    {"exponent", outcome<Cols>, R"({"cols":8e1})", "invalid type: floating point `80.0`, expected u16 at line 1 column 11"},
    {"minus_zero_is_float", outcome<Cols>, R"({"cols":-0})", "invalid type: floating point `-0.0`, expected u16 at line 1 column 10"},
    {"string", outcome<Cols>, R"({"cols":"80"})", "invalid type: string \"80\", expected u16 at line 1 column 12"},
    {"null", outcome<Cols>, R"({"cols":null})", "invalid type: null, expected u16 at line 1 column 12"},
    {"bool", outcome<Cols>, R"({"cols":false})", "invalid type: boolean `false`, expected u16 at line 1 column 13"},
    // Brackets are reported before they are consumed.
    {"array", outcome<Cols>, R"({"cols":[80]})", "invalid type: sequence, expected u16 at line 1 column 8"},
    {"object", outcome<Cols>, R"({"cols":{}})", "invalid type: map, expected u16 at line 1 column 8"},
    {"bad_literal", outcome<Cols>, R"({"cols":nul})", "expected ident at line 1 column 12"},
    {"literal_cut_short", outcome<Cols>, R"({"cols":nu)", "EOF while parsing a value at line 1 column 10"},
    {"bad_character", outcome<Cols>, R"({"cols":+1})", "expected value at line 1 column 9"},
    {"nothing", outcome<Cols>, R"({"cols":)", "EOF while parsing a value at line 1 column 8"},
    {"u8_above", outcome<std::uint8_t>, "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
    {"u32_max", outcome<std::uint32_t>, "4294967295", "ok 4294967295"},
    {"u64_max", outcome<std::uint64_t>, "18446744073709551615", "ok 18446744073709551615"},
    {"u64_beyond_is_float", outcome<std::uint64_t>, "18446744073709551616",
     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
    {"i32_min", outcome<std::int32_t>, "-2147483648", "ok -2147483648"},
    {"i32_below", outcome<std::int32_t>, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
    {"i32_above", outcome<std::int32_t>, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
    {"i64_min", outcome<std::int64_t>, "-9223372036854775808", "ok -9223372036854775808"},
    {"i64_below_is_float", outcome<std::int64_t>, "-9223372036854775809",
     "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
    {"i64_above", outcome<std::int64_t>, "9223372036854775808",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
    {"u32_given_one_point_zero", outcome<std::uint32_t>, "1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
};
INSTANTIATE_TEST_SUITE_P(Integers, ScalarRead, ::testing::ValuesIn(kIntegerFields),
                         [](const auto& info) { return std::string(info.param.name); });

// Too large and too small are not treated alike: 1e400 is an error, while 1e-400 becomes 0.0 and
// -1e-400 keeps its sign as -0.0. An exponent with too many digits follows the same split.
// 1e99999999999 fails at column 12, the tenth nine, with one more still unread; after a minus
// sign, or with a mantissa of zero, the same digits give 0.0. For f32 the number only has to fit a
// double: 1e39 does, and becomes infinity. 16777217 has no exact float and rounds to 16777216.0.
const ReadCase kOtherScalars[] = {
    {"f64_from_integer", outcome<double>, "640", "ok 640.0"},
    {"f64_from_negative", outcome<double>, "-3", "ok -3.0"},
    {"f64_beyond_u64", outcome<double>, "123456789012345678901234567890", "ok 1.2345678901234568e29"},
    {"f64_underflow_is_zero", outcome<double>, "1e-400", "ok 0.0"},
    {"f64_negative_underflow", outcome<double>, "-1e-400", "ok -0.0"},
    {"f64_overflow", outcome<double>, "1e400", "number out of range at line 1 column 5"},
    {"f64_negative_overflow", outcome<double>, "-1.5e309", "number out of range at line 1 column 8"},
    {"f64_long_mantissa_overflow", outcome<double>, "1234567890123456789012345e300", "number out of range at line 1 column 29"},
    // The exponent itself overflowing is noticed at the digit that makes it too large.
    {"f64_huge_exponent", outcome<double>, "1e99999999999", "number out of range at line 1 column 12"},
    {"f64_huge_negative_exponent", outcome<double>, "1e-99999999999", "ok 0.0"},
    {"f64_zero_huge_exponent", outcome<double>, "0e99999999999", "ok 0.0"},
    {"f64_upper_case_exponent", outcome<double>, "1E2", "ok 100.0"},
    {"f64_signed_exponent", outcome<double>, "25e+1", "ok 250.0"},
    {"f64_smallest_subnormal", outcome<double>, "5e-324", "ok 5e-324"},
    {"f64_given_string", outcome<double>, R"("1")", "invalid type: string \"1\", expected f64 at line 1 column 3"},
    {"f32_nearest", outcome<float>, "0.1", "ok 0.1"},
    {"f32_from_integer", outcome<float>, "16777217", "ok 16777216.0"},
    // Beyond the float range is infinity, which has no JSON form.
    {"f32_beyond_range", outcome<float>, "1e39", "ok null"},
    {"f32_given_null", outcome<float>, "null", "invalid type: null, expected f32 at line 1 column 4"},
    {"bool_true", outcome<bool>, " true ", "ok true"},
    {"bool_given_integer", outcome<bool>, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
    {"bool_misspelt", outcome<bool>, "fals", "EOF while parsing a value at line 1 column 4"},
    {"bool_wrong_letter", outcome<bool>, "trve", "expected ident at line 1 column 3"},
    {"string_given_array", outcome<std::string>, "[]", "invalid type: sequence, expected a string at line 1 column 0"},
    // Texts in messages are quoted with their special characters escaped.
    {"string_shown_escaped", outcome<std::uint8_t>, R"("a\"b\\c\n\t\r\u0000\u001b\u007f\u00e9")",
     "invalid type: string \"a\\\"b\\\\c\\n\\t\\r\\0\\u{1b}\\u{7f}\xC3\xA9\", expected u8 at line 1 column 39"},
};
INSTANTIATE_TEST_SUITE_P(Others, ScalarRead, ::testing::ValuesIn(kOtherScalars),
                         [](const auto& info) { return std::string(info.param.name); });

// Compares the numbers themselves, where the tables compare written text. EXPECT_EQ allows no
// difference at all, so a result off by the last bit fails.
TEST(ScalarReadExact, FloatsKeepTheirNearestValue) {
  // Holds the smallest normal and the largest finite double, the usual places for a rounding
  // mistake. 9007199254740993 is 2^53 + 1, halfway between two doubles, and must go to the even
  // one, 9007199254740992.
  const struct {
    const char* body;
    double value;
  } cases[] = {{"0.1", 0.1}, {"2.2250738585072014e-308", 2.2250738585072014e-308},
               {"1.7976931348623157e308", 1.7976931348623157e308}, {"-0.000001234", -0.000001234},
               {"9007199254740993", 9007199254740992.0}};
  for (const auto& c : cases) {
    auto v = read<double>(c.body);
    // Leaves the whole test at the first failed read, since *v below needs a value; the remaining
    // cases are then not run.
    ASSERT_TRUE(v.ok()) << c.body << ": " << v.error();
    EXPECT_EQ(*v, c.value) << c.body;
  }
  // This decimal lies slightly above the largest float, yet nearer to it than to anything beyond,
  // so it must round down to that float and not become infinity.
  auto f = read<float>("3.4028235e38");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, 3.4028235e38f);
  // Fits a double but not a float, so the read succeeds and gives infinity with the sign kept.
  // isinf accepts both signs, which is why the sign is checked separately.
  auto inf = read<float>("-3.5e38");
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(std::isinf(*inf) && *inf < 0);
}

}  // namespace
}  // namespace quarn::json::test
