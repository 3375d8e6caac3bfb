// The compact and pretty writers, byte for byte: declared order, nulls for
// absent optionals, omission options, text escaping and number forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_records.h"

namespace quarn::json::test {
namespace {

// Shared by the compact, pretty and read-back tests, so a change here changes the texts expected
// in the first two. The cwd member stays absent on purpose: its key must not appear in the output.
Pane sample_pane() {
  Pane p;
  p.id = "p1";
  p.rect = {10, 20.5, 640, 480};
  p.fontSize = 13.5f;
  // The map sorts its keys, so "A" is written before "TERM" although it is given second. The
  // launcher below is an Object and keeps the order of insertion.
  p.env = std::map<std::string, std::string>{{"TERM", "xterm"}, {"A", "1"}};
  Object launcher;
  launcher.insert_or_assign("kind", Value("agent"));
  launcher.insert_or_assign("args", Value(Value::Array{Value(1), Value(-2), Value(0.25), Value(nullptr)}));
  launcher.insert_or_assign("empty", Value(Value::Array{}));
  launcher.insert_or_assign("none", Value(Object{}));
  p.launchers = {Value(std::move(launcher)), Value(true)};
  return p;
}

TEST(CompactWrite, RecordsByteForByte) {
  // Each text is written while the table is built, which lets rows of different record types share
  // one table. The lowest 64-bit offset is spelt as a subtraction because 9223372036854775808 does
  // not fit a signed literal.
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"absent_optionals_are_null", write(Spawn{.id = 4, .op = "spawn"}),
       R"({"id":4,"op":"spawn","uuid":null,"shell":null,"cwd":null,"cols":80,"rows":24,"args":[]})"},
      {"present_optionals", write(Spawn{.id = 1, .op = "s", .uuid = "u", .shell = "/bin/sh", .cwd = "/", .args = {"-l", ""}}),
       R"({"id":1,"op":"s","uuid":"u","shell":"/bin/sh","cwd":"/","cols":80,"rows":24,"args":["-l",""]})"},
      {"signed_and_unsigned", write(Attach{.id = 4294967295u, .cols = 65535, .sinceOffset = -9223372036854775807 - 1}),
       R"({"id":4294967295,"op":"","uuid":"","cols":65535,"rows":0,"sinceOffset":-9223372036854775808})"},
      {"skip_options_leave_members_out", write(Pane{.id = "p"}),
       R"({"id":"p","icon":"folder","isActive":true,"rect":{"x":0.0,"y":0.0,"width":0.0,"height":0.0}})"},
      {"empty_map_is_present", write(Pane{.id = "p", .env = std::map<std::string, std::string>{}}),
       R"({"id":"p","icon":"folder","isActive":true,"rect":{"x":0.0,"y":0.0,"width":0.0,"height":0.0},"env":{}})"},
      {"nested_values_keep_member_order", write(sample_pane()),
       R"({"id":"p1","icon":"folder","isActive":true,"rect":{"x":10.0,"y":20.5,"width":640.0,"height":480.0},)"
       R"("fontSize":13.5,"env":{"A":"1","TERM":"xterm"},)"
       R"("launchers":[{"kind":"agent","args":[1,-2,0.25,null],"empty":[],"none":{}},true]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(CompactWrite, TextEscaping) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"tab\tand euro \xE2\x82\xAC", "\"tab\\tand euro \xE2\x82\xAC\""},
      {"\"quoted\" back\\slash /slash", R"("\"quoted\" back\\slash /slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f \xC2\x80 \xF0\x9F\x98\x80", "\"\x7f \xC2\x80 \xF0\x9F\x98\x80\""},
      {"", R"("")"},
      // Bytes outside well-formed UTF-8, one escape each; the text around
      // them stays as it is.
      {"x\xFF.txt", R"("x\udcff.txt")"},
      {"\xE2\x82 \xC0\xAF \xED\xA0\x80", R"("\udce2\udc82 \udcc0\udcaf \udced\udca0\udc80")"},
      {"\xEF\xBF\xBD\xFE\"", "\"\xEF\xBF\xBD\\udcfe\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.text), c.expected);
}

TEST(CompactWrite, RawBytesReadBackAsTheyWere) {
  for (std::string bytes : {std::string("x\xFF.txt"), std::string("\xE2\x82\xAC\xE2\x82"), std::string("\x80\xC3\xA9\xF5"),
                            std::string("dir\xFE/\xEF\xBF\xBD")}) {
    auto back = read<std::string>(write(bytes));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

TEST(CompactWrite, DoubleForms) {
  // The rows sit on both sides of each switch of notation. 9999999999999998.0, the double just
  // below 1e16, is still plain while 1e16 takes an exponent; 1e-5 is plain while 9.9e-6 is not.
  // Plain whole numbers keep ".0" so they read back as floating, and the digits are the shortest
  // that give the same double. JSON has no NaN or infinity, hence null.
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {640.0, "640.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1234.5678, "1234.5678"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.001234, "0.001234"},
      {1e-5, "0.00001"},
      {9.9e-6, "9.9e-6"},
      {2.5e-7, "2.5e-7"},
      {1e300, "1e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.value), c.expected) << c.expected;
}

TEST(CompactWrite, FloatForms) {
  // A float is written with the shortest digits for a float. Widened to double first, 1.1f would
  // come out as 1.100000023841858. The switch points differ from double's: 1e12f is plain and
  // 1e13f has an exponent, while 1e-6f is plain and 1e-7f is not.
  const struct {
    float value;
    const char* expected;
  } cases[] = {
      {1.1f, "1.1"},
      {13.5f, "13.5"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-5f, "0.00001"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.value), c.expected) << c.expected;
}

TEST(PrettyWrite, RecordByteForByte) {
  // Each level indents by two spaces, empty containers stay closed on one line, and no newline
  // follows the last brace.
  EXPECT_EQ(write_pretty(sample_pane()),
            "{\n"
            "  \"id\": \"p1\",\n"
            "  \"icon\": \"folder\",\n"
            "  \"isActive\": true,\n"
            "  \"rect\": {\n"
            "    \"x\": 10.0,\n"
            "    \"y\": 20.5,\n"
            "    \"width\": 640.0,\n"
            "    \"height\": 480.0\n"
            "  },\n"
            "  \"fontSize\": 13.5,\n"
            "  \"env\": {\n"
            "    \"A\": \"1\",\n"
            "    \"TERM\": \"xterm\"\n"
            "  },\n"
            "  \"launchers\": [\n"
            "    {\n"
            "      \"kind\": \"agent\",\n"
            "      \"args\": [\n"
            "        1,\n"
            "        -2,\n"
            "        0.25,\n"
            "        null\n"
            "      ],\n"
            "      \"empty\": [],\n"
            "      \"none\": {}\n"
            "    },\n"
            "    true\n"
            "  ]\n"
            "}");
}

TEST(PrettyWrite, EmptyAndScalarTopLevels) {
  // An empty container takes no line breaks, whether it is the top level or an element: {{}, {1}}
  // puts [] on a line of its own and opens only the second list.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {write_pretty(std::vector<int>{}), "[]"},
      {write_pretty(Value(Object{})), "{}"},
      {write_pretty(std::vector<std::vector<int>>{{}, {1}}), "[\n  [],\n  [\n    1\n  ]\n]"},
      {write_pretty(std::string("a\nb")), "\"a\\nb\""},
      {write_pretty(Pane{.id = "p", .env = std::map<std::string, std::string>{}}),
       "{\n  \"id\": \"p\",\n  \"icon\": \"folder\",\n  \"isActive\": true,\n  \"rect\": {\n    \"x\": 0.0,\n"
       "    \"y\": 0.0,\n    \"width\": 0.0,\n    \"height\": 0.0\n  },\n  \"env\": {}\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// What the pretty writer produces reads back to the same record, and a second
// writing gives the same bytes.
TEST(PrettyWrite, ReadsBackUnchanged) {
  const Pane original = sample_pane();
  for (Style style : {Style::compact, Style::pretty}) {
    // Both output strings start empty in each round, so text from one style cannot mix with the
    // other.
    std::string text;
    write_to(text, original, style);
    auto back = read<Pane>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    // Equality covers the members the writer left out too: the missing cwd key must read back as
    // an absent optional.
    EXPECT_EQ(*back, original);
    std::string again;
    write_to(again, *back, style);
    EXPECT_EQ(again, text);
  }
}

}  // namespace
}  // namespace quarn::json::test
