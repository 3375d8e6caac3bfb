// Mapping JSON objects and arrays onto records: declared order, defaults,
// optional fields, unknown keys, repeated keys, the array form, and where
// each record-level error is reported.

#include <gtest/gtest.h>

#include "test_records.h"

namespace quarn::json::test {
namespace {

// Three tables run through this one fixture, told apart by the prefixes ObjectForm, ArrayForm and
// IdOnly. A case name therefore has to be unique within its own table but may come back in
// another.
class RecordRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordRead, GivesValueOrExactError) {
  const ReadCase& c = GetParam();
  // A good case is compared after being written out again, so the expected text shows declared
  // field order and filled-in defaults, not the order of the body: a body starting with "uuid"
  // still gives "id" first.
  EXPECT_EQ(c.read_as(c.body), c.expected) << c.body;
}

// Errors come in reading order. A repeated key fails as soon as it is read, before its value:
// {"id":1,"id":2 stops at column 12, the closing quote of the second "id", and {"op":"a","op":[[[
// never gets to its open brackets. Missing fields are known only at the closing brace, so they are
// reported there, and the first one in declared order is named: {"uuid":"u"} lacks both id and op
// and reports id at column 12. A nested record does this at its own brace. Unknown keys may
// repeat, and in a map such as env the last value wins.
const ReadCase kObjectForm[] = {
    {"all_fields", outcome<Kill>, R"({"id":3,"op":"kill","uuid":"u1"})", R"(ok {"id":3,"op":"kill","uuid":"u1"})"},
    {"any_key_order", outcome<Kill>, R"({"uuid":"u1","op":"kill","id":3})", R"(ok {"id":3,"op":"kill","uuid":"u1"})"},
    {"unknown_key_with_nested_value", outcome<Kill>, R"({"id":3,"extra":[1,{"a":2}],"op":"kill","uuid":"u1"})",
     R"(ok {"id":3,"op":"kill","uuid":"u1"})"},
    {"unknown_key_repeated", outcome<Kill>, R"({"x":1,"x":"two","id":3,"op":"k","uuid":"u"})",
     R"(ok {"id":3,"op":"k","uuid":"u"})"},
    {"escaped_key_matches_field", outcome<Kill>, R"({"\u0069d":3,"op":"k","uuid":"u"})",
     R"(ok {"id":3,"op":"k","uuid":"u"})"},
    {"keys_are_case_sensitive", outcome<Kill>, R"({"ID":3,"op":"k","uuid":"u"})", "missing field `id` at line 1 column 28"},
    {"duplicate_key", outcome<Kill>, R"({"id":1,"id":2,"op":"k","uuid":"u"})", "duplicate field `id` at line 1 column 12"},
    // The position moves over whitespace after the repeated key, and over a brace that follows it.
    {"duplicate_key_then_space", outcome<Kill>, R"({"id":1,"id" :2})", "duplicate field `id` at line 1 column 13"},
    {"duplicate_key_then_brace", outcome<Kill>, R"({"id":1,"id"})", "duplicate field `id` at line 1 column 13"},
    {"duplicate_wins_over_later_syntax_error", outcome<Kill>, R"({"op":"a","op":[[[)",
     "duplicate field `op` at line 1 column 14"},
    {"missing_field_after_closing_brace", outcome<Kill>, R"({"id":1,"op":"kill"})",
     "missing field `uuid` at line 1 column 20"},
    {"first_missing_in_declared_order", outcome<Kill>, R"({"uuid":"u"})", "missing field `id` at line 1 column 12"},
    {"empty_object", outcome<Kill>, "{}", "missing field `id` at line 1 column 2"},
    {"missing_inner_field_reported_at_inner_brace", outcome<Pane>, R"({"id":"p","rect":{"x":1},"z":0})",
     "missing field `y` at line 1 column 24"},
    {"type_error_early_wins_over_syntax_error_later", outcome<Kill>, R"({"id":"1","op":[)",
     "invalid type: string \"1\", expected u32 at line 1 column 9"},
    {"optional_absent_or_null", outcome<Spawn>, R"({"id":1,"op":"spawn","shell":null,"cols":80,"rows":24})",
     R"(ok {"id":1,"op":"spawn","uuid":null,"shell":null,"cwd":null,"cols":80,"rows":24,"args":[]})"},
    {"optional_present", outcome<Spawn>, R"({"id":1,"op":"s","cwd":"/tmp","cols":1,"rows":2,"args":["-l"]})",
     R"(ok {"id":1,"op":"s","uuid":null,"shell":null,"cwd":"/tmp","cols":1,"rows":2,"args":["-l"]})"},
    {"optional_keeps_inner_type_rules", outcome<Spawn>, R"({"id":1,"op":"s","cwd":5})",
     "invalid type: integer `5`, expected a string at line 1 column 24"},
    {"optional_repeated_null", outcome<Spawn>, R"({"uuid":null,"uuid":null})", "duplicate field `uuid` at line 1 column 19"},
    {"defaults_fill_missing_keys", outcome<Pane>, R"({"id":"p","rect":{"x":1,"y":2,"width":3,"height":4}})",
     R"(ok {"id":"p","icon":"folder","isActive":true,"rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}})"},
    {"defaulted_field_given_null_is_no_boolean", outcome<Pane>, R"({"isActive":null})",
     "invalid type: null, expected a boolean at line 1 column 16"},
    {"nested_record_in_array_form", outcome<Pane>, R"({"id":"p","rect":[1,2,3,4],"cwd":"/"})",
     R"(ok {"id":"p","icon":"folder","isActive":true,"rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"cwd":"/"})"},
    {"map_last_value_wins_and_sorts", outcome<Pane>, R"({"id":"p","rect":[0,0,0,0],"env":{"b":"1","a":"2","b":"3"}})",
     R"(ok {"id":"p","icon":"folder","isActive":true,"rect":{"x":0.0,"y":0.0,"width":0.0,"height":0.0},"env":{"a":"2","b":"3"}})"},
    {"map_value_type", outcome<Pane>, R"({"env":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 13"},
    {"map_given_array", outcome<Pane>, R"({"env":[]})", "invalid type: sequence, expected a map at line 1 column 7"},
    {"list_given_string", outcome<Spawn>, R"({"args":"-l"})", "invalid type: string \"-l\", expected a sequence at line 1 column 12"},
    {"record_given_string", outcome<Kill>, R"("kill")", "invalid type: string \"kill\", expected struct Kill at line 1 column 6"},
    {"record_given_null", outcome<Kill>, "null", "invalid type: null, expected struct Kill at line 1 column 4"},
    {"record_given_float", outcome<Kill>, "-1.5e3", "invalid type: floating point `-1500.0`, expected struct Kill at line 1 column 6"},
    {"nested_record_given_bool", outcome<Pane>, R"({"rect":true})", "invalid type: boolean `true`, expected struct Rect at line 1 column 12"},
    {"body_followed_by_whitespace", outcome<Kill>, "{\"id\":3,\"op\":\"k\",\"uuid\":\"u\"}\n\r\t ",
     R"(ok {"id":3,"op":"k","uuid":"u"})"},
    {"body_followed_by_second_object", outcome<Kill>, R"({"id":3,"op":"kill","uuid":"u"}{"id":2})",
     "trailing characters at line 1 column 32"},
    {"positions_count_lines", outcome<Kill>, "{\n  \"id\": 1,\n  \"id\": 2\n}", "duplicate field `id` at line 3 column 6"},
    {"trailing_after_blank_lines", outcome<Kill>, "{\"id\":3,\"op\":\"k\",\"uuid\":\"u\"}\n\n x",
     "trailing characters at line 3 column 2"},
};
// Columns count the characters consumed so far, starting again on each line. A scalar of the wrong
// type is reported at its last character, because it has been read by then, but a bracket is
// reported before it is consumed: in {"env":[]} that is column 7, the colon.
INSTANTIATE_TEST_SUITE_P(ObjectForm, RecordRead, ::testing::ValuesIn(kObjectForm),
                         [](const auto& info) { return std::string(info.param.name); });

// Elements fill the fields in declared order. A list that closes too early is reported at its
// bracket, with the number of fields dealt with so far; defaulted fields count as dealt with, so
// ["p"] gives length 3 for Pane: id from the text, icon and isActive from their defaults, and then
// rect has nothing. Once the last field is filled, just the closing bracket may follow. A comma
// there is passed over to see what comes next: a bracket gives "trailing comma", another value
// "trailing characters", both at column 26 in the six-field cases.
const ReadCase kArrayForm[] = {
    {"six_values", outcome<Attach>, R"([1,"attach","u",80,24,-1])",
     R"(ok {"id":1,"op":"attach","uuid":"u","cols":80,"rows":24,"sinceOffset":-1})"},
    {"five_values", outcome<Attach>, R"([1,"attach","u",80,24])",
     "invalid length 5, expected struct Attach with 6 elements at line 1 column 22"},
    {"empty", outcome<Attach>, "[ ]", "invalid length 0, expected struct Attach with 6 elements at line 1 column 3"},
    {"seven_values", outcome<Attach>, R"([1,"attach","u",80,24,-1,5])", "trailing characters at line 1 column 26"},
    {"comma_before_bracket", outcome<Attach>, R"([1,"attach","u",80,24,-1,])", "trailing comma at line 1 column 26"},
    {"comma_inside", outcome<Attach>, R"([1,"attach",])", "trailing comma at line 1 column 13"},
    {"missing_comma", outcome<Attach>, R"([1 "attach"])", "expected `,` or `]` at line 1 column 4"},
    {"ends_inside", outcome<Attach>, R"([1,"attach","u",80,24,-1)", "EOF while parsing a list at line 1 column 24"},
    {"ends_after_comma", outcome<Attach>, R"([1,)", "EOF while parsing a value at line 1 column 3"},
    {"element_type", outcome<Attach>, R"([1,"a","u",70000])", "invalid value: integer `70000`, expected u16 at line 1 column 16"},
    {"one_field_record_reads_empty_array", outcome<IdOnly>, "[]", R"(ok {"id":0})"},
    {"one_field_record_one_value", outcome<IdOnly>, "[7]", R"(ok {"id":7})"},
    {"one_field_record_two_values", outcome<IdOnly>, "[7,8]", "trailing characters at line 1 column 4"},
    // An optional field without a default still needs its element.
    {"optional_without_default_needs_element", outcome<Spawn>, R"([1,"spawn"])",
     "invalid length 2, expected struct Spawn with 8 elements at line 1 column 11"},
    {"trailing_defaulted_left_out", outcome<Spawn>, R"([1,"s",null,null,null,80,24])",
     R"(ok {"id":1,"op":"s","uuid":null,"shell":null,"cwd":null,"cols":80,"rows":24,"args":[]})"},
    // Defaulted fields before a required one: the number is that required field's position.
    {"defaults_then_required_field", outcome<Pane>, R"(["p"])",
     "invalid length 3, expected struct Pane with 8 elements at line 1 column 5"},
    {"required_only", outcome<Rect>, "[1,2,3]", "invalid length 3, expected struct Rect with 4 elements at line 1 column 7"},
    {"one_element_wording", outcome<Single>, "[]", "invalid length 0, expected struct Single with 1 element at line 1 column 2"},
};
// The two forms treat an optional field differently. In an object a missing key is read as null,
// but in an array the place must be filled, if only with null: Spawn takes seven values, three of
// them null, and may leave out just its last field, args, which has a default.
INSTANTIATE_TEST_SUITE_P(ArrayForm, RecordRead, ::testing::ValuesIn(kArrayForm),
                         [](const auto& info) { return std::string(info.param.name); });

// Every key other than "id" is skipped, however it is shaped.
const ReadCase kIdOnly[] = {
    {"no_id", outcome<IdOnly>, R"({"code":"x"})", R"(ok {"id":0})"},
    {"id_among_others", outcome<IdOnly>, R"({"x":{"y":[1,2,{"z":null}]},"id":7,"s":"\u00e9"})", R"(ok {"id":7})"},
    {"id_too_large", outcome<IdOnly>, R"({"id":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
    {"id_repeated", outcome<IdOnly>, R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
    {"not_json", outcome<IdOnly>, "hello", "expected value at line 1 column 1"},
};
// IdOnly takes 0 when the id is missing, where Kill reports a missing field. The checks on an id
// that is there stay as strict: 4294967296, one more than a u32 holds, is refused, and a second id
// is an error even when it repeats the same value.
INSTANTIATE_TEST_SUITE_P(IdOnly, RecordRead, ::testing::ValuesIn(kIdOnly),
                         [](const auto& info) { return std::string(info.param.name); });

// A nested record is read afresh: the defaults are the nested record's own,
// not what the enclosing record's initialiser put there.
struct Outer {
  // The preset icon and isActive are the opposite of the defaults Pane gives itself, "folder" and
  // true, so a preset that survived the read would show. Designated initialisers must follow the
  // order in which Pane declares its members.
  Pane pane{.id = "preset", .icon = "star", .isActive = false};
  static constexpr auto json_record() { return record("Outer", field("pane", &Outer::pane)); }
};

// The body leaves out icon and isActive, the two fields under test, and gives id and rect because
// Pane requires them; without rect the read would fail before any default could be looked at.
TEST(RecordReadDefaults, NestedRecordTakesItsOwnDefaults) {
  auto outer = read<Outer>(R"({"pane":{"id":"p","rect":[0,0,0,0]}})");
  // Has to be an ASSERT: the lines below reach into the value, which is there only after a
  // successful read.
  ASSERT_TRUE(outer.ok()) << outer.error();
  EXPECT_EQ(outer->pane.icon, "folder");
  EXPECT_TRUE(outer->pane.isActive);
}

}  // namespace
}  // namespace quarn::json::test
