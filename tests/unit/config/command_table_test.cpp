// The table itself: exact names, the bytes-payload refusal, ignored keys, and
// the generic values that arguments and launchers are held in.

#include <gtest/gtest.h>

#include <set>

#include "config_test_support.h"

namespace quarn::config {
namespace {

using testing::DataFolderTest;

TEST(CommandTable, NamesAreExactAndUnique) {
  std::set<std::string_view> names;
  for (const ConfigCommand& command : config_commands()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // Compares addresses: the lookup must return the table's own row, not a copy of it.
    EXPECT_EQ(find_config_command(command.name), &command);
  }
  // Wrong case, a trailing space, an unknown name and an empty one; none is corrected to a near
  // match.
  for (std::string name : {"Config_init", "config_init ", "config_load", ""})
    EXPECT_EQ(find_config_command(name), nullptr) << name;
}

class CommandCallTest : public DataFolderTest {};

TEST_F(CommandCallTest, BytesPayloadRefusesOnlyCommandsWithArguments) {
  // A null argument pointer stands for a call with a bytes payload. It matters only once a command
  // asks for an argument, so this one runs normally, while config_add_quarn fails at its first
  // key, `path`.
  auto no_args = find_config_command("config_list_nodes")->run(manager_, nullptr);
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(*no_args, "[]");
  auto with_args = find_config_command("config_add_quarn")->run(manager_, nullptr);
  ASSERT_FALSE(with_args.ok());
  EXPECT_EQ(with_args.error(),
            "invalid args `path` for command `config_add_quarn`: command config_add_quarn expected a value for key "
            "path but the IPC call used a bytes payload");
}

TEST_F(CommandCallTest, ExtraKeysAreIgnoredAndArgumentsDecodeInOrder) {
  auto answer = call("config_set_sidebar_collapsed", R"({"collapsed":true,"other":[1,{"x":2}]})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // A command with no value to give back answers with the JSON text null, not an empty string.
  EXPECT_EQ(*answer, "null");
  // `id` is decoded before `wingId`, so its fault is the one reported.
  auto refused = call("config_rename_wing", R"({"id":1,"newName":2})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "invalid args `id` for command `config_rename_wing`: invalid type: integer `1`, expected a string");
}

TEST(SortedValue, KeysSortedLastWinsKindsKept) {
  // Keys are sorted at each depth and a repeated key keeps its last value, so "b" ends as 2.
  // Numbers keep their kind: 1E2 is a float and is written 100.0, and -0 becomes -0.0. The largest
  // unsigned 64-bit integer stays exact, and one more than that turns into a float.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"b":1,"a":{"d":true,"c":null},"b":2})", R"({"a":{"c":null,"d":true},"b":2})"},
      {"[1E2,-0,-5,18446744073709551615,18446744073709551616,0.1]",
       "[100.0,-0.0,-5,18446744073709551615,1.8446744073709552e19,0.1]"},
      {R"(["\u00e9\n",[],{}])", "[\"\xC3\xA9\\n\",[],{}]"},
  };
  for (const auto& [text, written] : cases) {
    auto value = json::read<json::SortedValue>(text);
    ASSERT_TRUE(value.ok()) << text << ": " << value.error();
    EXPECT_EQ(json::write(*value), written) << text;
  }
  // Columns count from 1 and point at the character that could not be accepted: in "[1] 2" that is
  // the 2, at column 5. Empty input has no character, hence column 0.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [text, error] : faults) {
    auto value = json::read<json::SortedValue>(text);
    ASSERT_FALSE(value.ok()) << text;
    EXPECT_EQ(value.error(), error) << text;
  }
  // 127 nested arrays are the deepest accepted; the case above fails at its 128th bracket.
  EXPECT_TRUE(json::read<json::SortedValue>(std::string(127, '[') + std::string(127, ']')).ok());
}

}  // namespace
}  // namespace quarn::config
