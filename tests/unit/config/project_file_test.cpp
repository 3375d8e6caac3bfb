// Reading and writing project files: keys, defaults, omissions, error texts
// with their positions, and the two styles.

#include <gtest/gtest.h>

#include "config/project_records.h"
#include "config_test_support.h"

namespace quarn::config {
namespace {

using testing::fixture;

// A valid project around one wing whose feathers are `feathers`.
std::string with_feathers(const std::string& feathers) {
  // The expected columns below count on this text being 109 characters long. A feather of 38
  // characters that lacks `rect` is reported at its closing brace, 109 + 38 = 147, so a change
  // here moves each column of the cases built with it.
  return R"({"version":1,"name":"n","dir":"d","activeWingId":"w","updatedAt":5,"wings":[{"id":"w","name":"m","feathers":[)" +
         feathers + "]}]}";
}
std::string with_launchers(const std::string& launchers) {
  // This opening is 91 characters long, up to and including the bracket of the launchers array.
  // The column expected for the nesting limit depends on it.
  return R"({"version":1,"name":"n","dir":"d","activeWingId":"w","updatedAt":5,"wings":[],"launchers":[)" +
         launchers + "]}";
}
// The object is left open on purpose: a case appends further members and the closing brace. It is
// 82 characters long, so what a case adds starts at column 109 + 82 + 1 = 192.
const std::string kFeatherMembers = R"({"id":"f","kind":"term","name":"t","rect":{"x":1,"y":2,"width":3,"height":4},"z":1)";

// `levels` must be at least 2, since a smaller number would turn into a huge string length. With
// 128, 126 brackets are opened inside the launchers array, and the last one stands at column 91 +
// 126 = 217, where the limit is reported.
std::string nested_launcher(int levels) {
  // The project object is level 1 and the launchers array level 2.
  return with_launchers(std::string(levels - 2, '[') + std::string(levels - 2, ']'));
}

// One text that must not read. The error is compared whole with its line and column, so a reader
// that fails for the right reason at another place does not pass.
struct ReadFailure {
  std::string label;
  std::string text;
  std::string error;
};

// Positions follow a pattern. A scalar of the wrong type or range is reported at its last
// character, as `-1` for the pid at 191 + 9 = 200. A list or map of the wrong type is reported one
// column before its opening bracket, as in `{"wings":{}}`, where the brace is at 10 and the error
// at 9. A repeated key is reported at the end of its second name. The case with a second value
// needs the minimal fixture to be one line of 78 characters without a line end.
TEST(ProjectFileRead, RefusesWithTheReadersTextAndPosition) {
  // The length in the array cases is the index of the first required element that is missing, not
  // the count sent. Five elements leave isActive and lastOpenedAt, at 5 and 6, to their defaults,
  // and activeWingId at 7 is required, so the text says 7. Two elements stop at `dir`, which gives
  // 2, and nine stop at `wings`, which gives 9. With twelve, all eleven fields are filled and the
  // extra element is reported as trailing characters.
  const std::vector<ReadFailure> cases = {
      {"empty object", "{}", "missing field `version` at line 1 column 2"},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"second value", fixture("project_minimal.json") + " {}",
       "trailing characters at line 1 column 80"},
      {"not a record", "\"x\"", "invalid type: string \"x\", expected struct QuarnConfig at line 1 column 3"},
      {"isActive null",
       R"({"version":1,"isActive":null})",
       "invalid type: null, expected a boolean at line 1 column 28"},
      {"color null", R"({"version":1,"color":null})",
       "invalid type: null, expected a string at line 1 column 25"},
      {"version negative", R"({"version":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"version too large", R"({"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"version float", R"({"version":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {"updatedAt past i64", R"({"updatedAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
      {"number out of range", R"({"updatedAt":1e400})", "number out of range at line 1 column 18"},
      {"wings not a list", R"({"wings":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {"z float", with_feathers(R"({"id":"f","kind":"k","name":"n","z":3.0)"),
       "invalid type: floating point `3.0`, expected i64 at line 1 column 148"},
      {"feather without rect", with_feathers(R"({"id":"f","kind":"k","name":"n","z":3})"),
       "missing field `rect` at line 1 column 147"},
      {"feather name twice", with_feathers(R"({"id":"f","name":"a","name":"b"})"),
       "duplicate field `name` at line 1 column 136"},
      {"env value not text", with_feathers(kFeatherMembers + R"(,"env":{"A":1}})"),
       "invalid type: integer `1`, expected a string at line 1 column 204"},
      {"env not a map", with_feathers(kFeatherMembers + R"(,"env":[]})"),
       "invalid type: sequence, expected a map at line 1 column 198"},
      {"pid negative", with_feathers(kFeatherMembers + R"(,"pid":-1})"),
       "invalid value: integer `-1`, expected u32 at line 1 column 200"},
      {"fontSize text", with_feathers(kFeatherMembers + R"(,"fontSize":"13"})"),
       "invalid type: string \"13\", expected f64 at line 1 column 207"},
      {"rect short array", with_feathers(R"({"id":"f","kind":"k","name":"n","rect":[1,2,3]})"),
       "invalid length 3, expected struct Rect with 4 elements at line 1 column 155"},
      {"wing array of one", R"({"version":1,"name":"n","dir":"d","activeWingId":"w","updatedAt":5,"wings":[["w1"]]})",
       "invalid length 1, expected struct Wing with 3 elements at line 1 column 82"},
      {"project array of five", R"([1,"n","d","i","c"])",
       "invalid length 7, expected struct QuarnConfig with 11 elements at line 1 column 19"},
      {"project array of two", R"([1,"n"])",
       "invalid length 2, expected struct QuarnConfig with 11 elements at line 1 column 7"},
      {"project array of nine", R"([1,"n","d","i","c",true,0,"w",5])",
       "invalid length 9, expected struct QuarnConfig with 11 elements at line 1 column 32"},
      {"project array of twelve", R"([1,"n","d","i","c",true,0,"w",5,[],[],0])",
       "trailing characters at line 1 column 39"},
      {"trailing comma", R"({"version":1,})", "trailing comma at line 1 column 14"},
      {"unterminated", R"({"version":1)", "EOF while parsing an object at line 1 column 12"},
      {"launchers at level 128", nested_launcher(128), "recursion limit exceeded at line 1 column 217"},
  };
  for (const auto& c : cases) {
    auto record = deserialize_quarn(c.text);
    // This has to stop the test, because the next line takes the error of a result that would not
    // hold one.
    ASSERT_FALSE(record.ok()) << c.label;
    EXPECT_EQ(record.error(), c.error) << c.label;
  }
}

TEST(ProjectFileRead, MissingKeysTakeTheirDefaults) {
  auto record = deserialize_quarn(fixture("project_minimal.json"));
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->icon, "folder");
  EXPECT_EQ(record->color, "");
  EXPECT_TRUE(record->isActive);
  EXPECT_EQ(record->lastOpenedAt, 0);
  EXPECT_TRUE(record->launchers.empty());
  // Defaults are written out in full and in declared order, so a file saved once no longer relies
  // on the reader to fill them in.
  EXPECT_EQ(serialize_quarn(*record, Style::compact),
            R"({"version":1,"name":"n","dir":"d","icon":"folder","color":"","isActive":true,)"
            R"("lastOpenedAt":0,"activeWingId":"w","updatedAt":5,"wings":[],"launchers":[]})");
}

// One project given as a JSON array, and the object text that must come out of it. Arrays are
// accepted when reading, while writing yields objects.
struct ArrayForm {
  std::string label;
  std::string text;
  std::string compact;  // what the record writes back
};

TEST(ProjectFileRead, ArrayFormsReadByPosition) {
  // The text stops after the `wings` key. Each case adds its wings, the launchers and the closing
  // brace.
  const std::string head = R"({"version":1,"name":"n","dir":"d","icon":"i","color":"c","isActive":true,"lastOpenedAt":0,"activeWingId":"w","updatedAt":5,"wings":)";
  // Fields missing from the end take their defaults: launchers for the project, feathers for the
  // wing, the optional members for the feather. A field in the middle cannot be skipped, so the
  // last case sends null for pid in order to reach fontSize. Whole numbers in floating-point
  // fields come back with a fraction, 12 as 12.0.
  const std::vector<ArrayForm> cases = {
      {"project of ten", R"([1,"n","d","i","c",true,0,"w",5,[]])", head + "[],\"launchers\":[]}"},
      {"wing of two", R"([1,"n","d","i","c",true,0,"w",5,[["w1","Main"]]])",
       head + R"([{"id":"w1","name":"Main","feathers":[]}],"launchers":[]})"},
      {"feather of five", R"([1,"n","d","i","c",true,0,"w",5,[["w1","Main",[["f","term","t",[1,2,3,4],7]]]]])",
       head + R"([{"id":"w1","name":"Main","feathers":[{"id":"f","kind":"term","name":"t","rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"z":7}]}],"launchers":[]})"},
      {"feather with trailing optionals", R"([1,"n","d","i","c",true,0,"w",5,[["w1","Main",[["f","term","t",[1,2,3,4],7,null,12]]]]])",
       head + R"([{"id":"w1","name":"Main","feathers":[{"id":"f","kind":"term","name":"t","rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"z":7,"fontSize":12.0}]}],"launchers":[]})"},
  };
  for (const auto& c : cases) {
    auto record = deserialize_quarn(c.text);
    ASSERT_TRUE(record.ok()) << c.label << ": " << record.error();
    EXPECT_EQ(serialize_quarn(*record, Style::compact), c.compact) << c.label;
  }
}

// One element and the form it must be written in. `launcher` decides which of the two wrapping
// functions is used, because feathers have fixed fields while launchers may be any JSON value.
struct Rewrite {
  std::string label;
  std::string feathers_or_launchers;  // one element
  bool launcher;
  std::string written;                 // the element as written back
};

TEST(ProjectFileWrite, StoresOnlyWhatTheRecordsHold) {
  // Written as the writer writes it, so that it can be found in the output.
  const std::string kFeather =
      R"({"id":"f","kind":"term","name":"t","rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"z":1)";
  // Feathers lose what the record has no field for, and an absent option differs from an empty
  // one: a null pid disappears, while an empty env stays. Launchers keep all their content, with
  // object keys sorted and the last of two equal keys winning. Their numbers keep their kind where
  // it fits: 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit integer
  // holds, so it becomes floating point, and -0 becomes -0.0 to keep its sign.
  const std::vector<Rewrite> cases = {
      {"pid null left out", kFeather + R"(,"pid":null})", false, kFeather + "}"},
      {"empty env kept", kFeather + R"(,"env":{}})", false, kFeather + R"(,"env":{}})"},
      {"page state dropped",
       kFeather + R"(,"minimized":true,"maximized":false,"restoreRect":{"x":0},"fullAccess":true})",
       false, kFeather + "}"},
      {"unknown key twice", kFeather + R"(,"extra":1,"extra":2})", false, kFeather + "}"},
      {"env sorted, last wins", kFeather + R"(,"env":{"b":"1","a":"2","b":"3"}})", false,
       kFeather + R"(,"env":{"a":"2","b":"3"}})"},
      {"optionals in declared order", kFeather + R"(,"nodeId":"n","cwd":"c","fontSize":9})", false,
       kFeather + R"(,"fontSize":9.0,"cwd":"c","nodeId":"n"})"},
      {"launcher keys sorted", R"({"label":"L","id":"1"})", true, R"({"id":"1","label":"L"})"},
      {"launcher repeated key", R"({"a":1,"a":2})", true, R"({"a":2})"},
      {"nested launcher objects sorted", R"([{"z":{"y":1,"x":2}}])", true, R"([{"z":{"x":2,"y":1}}])"},
      {"number kinds", R"([1E2,-0,-1,18446744073709551616,0.5,1e-7])", true,
       R"([100.0,-0.0,-1,1.8446744073709552e19,0.5,1e-7])"},
      {"texts escaped", "\"\\u0001\\u001f\\b\\f\\/\\u00e9\"", true, "\"\\u0001\\u001f\\b\\f/\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    std::string text = c.launcher ? with_launchers(c.feathers_or_launchers)
                                  : with_feathers(c.feathers_or_launchers);
    auto record = deserialize_quarn(text);
    ASSERT_TRUE(record.ok()) << c.label << ": " << record.error();
    std::string expected = c.launcher ? with_launchers(c.written) : with_feathers(c.written);
    // Re-read and write the expected text so that defaults appear in both.
    auto canonical = deserialize_quarn(expected);
    ASSERT_TRUE(canonical.ok()) << c.label << ": " << canonical.error();
    // Both sides pass through the same reader and writer, so a mistake made on both would go
    // unseen here. The search below for the literal text closes that gap.
    EXPECT_EQ(serialize_quarn(*record, Style::compact), serialize_quarn(*canonical, Style::compact))
        << c.label;
    EXPECT_NE(serialize_quarn(*record, Style::compact).find(c.written), std::string::npos) << c.label;
  }
}

TEST(ProjectFileWrite, BothStylesReproduceTheFixtureByteForByte) {
  const std::string pretty = fixture("project_full.json");
  const std::string compact = fixture("project_full.compact.json");
  // Each of the two sources is written in both styles, which gives four comparisons. Neither the
  // layout of the input nor its spacing may leave a trace in the record.
  for (const std::string& source : {pretty, compact}) {
    auto record = deserialize_quarn(source);
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(serialize_quarn(*record, Style::pretty), pretty);
    EXPECT_EQ(serialize_quarn(*record, Style::compact), compact);
  }
}

TEST(ProjectFileRead, NestingLimitCountsTheProjectAsLevelOne) {
  // The two sides of the limit: 125 brackets inside the launchers array still read, and one more
  // does not.
  EXPECT_TRUE(deserialize_quarn(nested_launcher(127)).ok());
  EXPECT_FALSE(deserialize_quarn(nested_launcher(128)).ok());
}

TEST(ProjectFileWrite, WingAnswerIsCompact) {
  Wing wing{"w1", "Main", {}};
  EXPECT_EQ(serialize_wing(wing, Style::compact), R"({"id":"w1","name":"Main","feathers":[]})");
  // The pretty style indents by two spaces, but an empty list stays on one line as `[]`.
  EXPECT_EQ(serialize_wing(wing, Style::pretty),
            "{\n  \"id\": \"w1\",\n  \"name\": \"Main\",\n  \"feathers\": []\n}");
}

}  // namespace
}  // namespace quarn::config
