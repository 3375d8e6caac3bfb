// config.json and nodes.json: reading rules, defaults, omissions and writing.

#include <gtest/gtest.h>

#include "config/config_files.h"
#include "config/text_file.h"
#include "config_test_support.h"

namespace quarn::config {
namespace {

using testing::DataFolderTest;
using testing::read_file;
using testing::write_file;

struct GlobalCase {
  std::string label;
  std::string text;
  std::string result;  // the record written compactly with its nodes count, or the error
};

// Turns success and failure into one string, so a single table can hold both. The node count is
// added by hand because the written record leaves the nodes out.
std::string describe(const Result<GlobalConfig>& record) {
  if (!record) return record.error();
  return json::write(*record) + " nodes=" + std::to_string(record->nodes.size());
}

TEST(GlobalFileRead, KeysDefaultsAndErrors) {
  // Only `version` is required; absent lists are empty and absent flags false. An array is read by
  // position, so [1,["a"],null,true] fills the first four fields and the rest take defaults, but a
  // seventh element is refused. Null is allowed for activeQuarnId, not for a flag. Unknown keys
  // are skipped, while a known key given twice is an error, reported at the closing quote of the
  // second key, column 35.
  const std::vector<GlobalCase> cases = {
      {"version only", R"({"version":1})",
       R"({"version":1,"quarnes":[],"activeQuarnId":null,"sidebarCollapsed":false,"railCollapsed":false} nodes=0)"},
      {"empty object", "{}", "missing field `version` at line 1 column 2"},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"array form", R"([1,["a"],null,true])",
       R"({"version":1,"quarnes":["a"],"activeQuarnId":null,"sidebarCollapsed":true,"railCollapsed":false} nodes=0)"},
      {"empty array", "[]", "invalid length 0, expected struct GlobalConfig with 6 elements at line 1 column 2"},
      {"array of seven", R"([1,[],null,true,true,[],1])", "trailing characters at line 1 column 25"},
      {"quarnes twice", R"({"version":1,"quarnes":[],"quarnes":[]})",
       "duplicate field `quarnes` at line 1 column 35"},
      {"sidebar null", R"({"version":1,"sidebarCollapsed":null})",
       "invalid type: null, expected a boolean at line 1 column 36"},
      {"active null", R"({"version":1,"activeQuarnId":null,"x":[1,{"y":2}]})",
       R"({"version":1,"quarnes":[],"activeQuarnId":null,"sidebarCollapsed":false,"railCollapsed":false} nodes=0)"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct GlobalConfig at line 1 column 4"},
      {"project id not text", R"({"version":1,"quarnes":[7]})",
       "invalid type: integer `7`, expected a string at line 1 column 25"},
      {"legacy nodes", R"({"version":7,"nodes":[{"id":"n","name":"N","kind":"remote"}]})",
       R"({"version":7,"quarnes":[],"activeQuarnId":null,"sidebarCollapsed":false,"railCollapsed":false} nodes=1)"},
      {"legacy node without kind", R"({"version":1,"nodes":[{"id":"n","name":"N"}]})",
       "missing field `kind` at line 1 column 43"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(deserialize_global(c.text)), c.result) << c.label;
}

TEST(GlobalFileWrite, FiveKeysPrettyAndTheVersionKept) {
  // The nodes and the unknown key are read without complaint but are gone from the written text,
  // while version 7 is written back unchanged.
  auto record = deserialize_global(R"({"version":7,"quarnes":["a","b"],"activeQuarnId":"b","railCollapsed":true,"nodes":[{"id":"n","name":"N","kind":"remote"}],"extra":1})");
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(serialize_global(*record),
            "{\n  \"version\": 7,\n  \"quarnes\": [\n    \"a\",\n    \"b\"\n  ],\n"
            "  \"activeQuarnId\": \"b\",\n  \"sidebarCollapsed\": false,\n  \"railCollapsed\": true\n}");
  // A fresh record starts with both bars collapsed, whereas a file lacking those keys reads them
  // as false. The two sets of defaults must not be merged.
  EXPECT_EQ(serialize_global(fresh_global_config()),
            "{\n  \"version\": 1,\n  \"quarnes\": [],\n  \"activeQuarnId\": null,\n"
            "  \"sidebarCollapsed\": true,\n  \"railCollapsed\": true\n}");
}

struct NodesCase {
  std::string label;
  std::string text;
  std::string result;  // nodes.json as written back, or the error
};

TEST(NodesFileRead, ListsDefaultsOmissionsAndErrors) {
  // Here the version is optional and is written back as 1 whatever was read, so even {} and [] are
  // valid files. A node needs id, name and kind; as an array it may stop after those three, but
  // two elements are an error. A null relayUrl is dropped on writing, while insecureRelay given as
  // false is kept. Keys come out in a fixed order whatever their order in the file.
  const std::vector<NodesCase> cases = {
      {"empty object", "{}", "{\n  \"version\": 1,\n  \"nodes\": []\n}"},
      {"empty array", "[]", "{\n  \"version\": 1,\n  \"nodes\": []\n}"},
      {"version 7 becomes 1", R"({"version":7,"nodes":[]})", "{\n  \"version\": 1,\n  \"nodes\": []\n}"},
      {"optional fields", R"({"nodes":[{"kind":"remote","id":"a","name":"A","relayUrl":null,"insecureRelay":false,"endpointId":"e","x":1}]})",
       "{\n  \"version\": 1,\n  \"nodes\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n"
       "      \"kind\": \"remote\",\n      \"endpointId\": \"e\",\n      \"insecureRelay\": false\n    }\n  ]\n}"},
      {"node as array of three", R"([1,[["a","A","remote"]]])",
       "{\n  \"version\": 1,\n  \"nodes\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n"
       "      \"kind\": \"remote\"\n    }\n  ]\n}"},
      {"node as array of two", R"([1,[["a","A"]]])",
       "invalid length 2, expected struct NodeConfig with 6 elements at line 1 column 13"},
      {"node without kind", R"({"nodes":[{"id":"a","name":"A"}]})", "missing field `kind` at line 1 column 31"},
      {"not a record", "[1,[],3]", "trailing characters at line 1 column 7"},
      {"nodes file as text", "\"x\"", "invalid type: string \"x\", expected struct NodesFile at line 1 column 3"},
      {"insecureRelay text", R"({"nodes":[{"id":"a","name":"A","kind":"k","insecureRelay":"no"}]})",
       "invalid type: string \"no\", expected a boolean at line 1 column 62"},
  };
  for (const auto& c : cases) {
    auto nodes = deserialize_nodes(c.text);
    // Accepted text is read and written back in one step, so each expected result covers the
    // reader and the writer together.
    EXPECT_EQ(nodes ? serialize_nodes(*nodes) : nodes.error(), c.result) << c.label;
  }
}

TEST(NodesFileWrite, AnswerFormIsCompactWithOmissions) {
  // The values go by position: id, name, kind, endpointId, relayUrl, insecureRelay. The empty
  // fourth one is left out of the answer, but false is a set value and is written.
  NodeConfig node{"a", "A", "remote", std::nullopt, "https://r.example/", false};
  EXPECT_EQ(serialize_node(node),
            R"({"id":"a","name":"A","kind":"remote","relayUrl":"https://r.example/","insecureRelay":false})");
}

// Each test gets its own USERPROFILE folder from the base class, in which .quarn does not exist
// yet.
class TextFileTest : public DataFolderTest {};

TEST_F(TextFileTest, MissingFilesAreAbsentOtherFailuresAreTexts) {
  std::filesystem::create_directories(data_ / "folder");
  // C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it, so the file is not
  // valid UTF-8.
  write_file(data_ / "bad.json", "{\"a\":\"\xC3\x28\"}");
  write_file(data_ / "file.json", "{}\n");
  write_file(data_ / "plain", "x");

  auto missing = read_text_if_exists(data_ / "none.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // The parent is a regular file, so nothing can exist below it; this counts as absent, like a
  // missing file, and not as an error.
  auto under_file = read_text_if_exists(data_ / "plain" / "x.json");
  ASSERT_TRUE(under_file.ok());
  EXPECT_FALSE(under_file->has_value());

  // A folder does exist, so it must be reported as a failure; treating it as absent would make
  // callers fall back to defaults.
  auto folder = read_text_if_exists(data_ / "folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  auto bad = read_text_if_exists(data_ / "bad.json");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  auto text = read_text_if_exists(data_ / "file.json");
  ASSERT_TRUE(text.ok());
  // The text comes back unchanged, with its final newline.
  EXPECT_EQ(text->value_or(""), "{}\n");
}

TEST_F(TextFileTest, GlobalAndNodesFilesReadAsDefaultsWhenMissing) {
  auto global = read_global_file();
  ASSERT_TRUE(global.ok()) << global.error();
  EXPECT_EQ(*global, fresh_global_config());
  auto nodes = load_nodes_file(nodes_file());
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  EXPECT_TRUE(nodes->empty());
  // Reading must leave the disk alone: defaults are returned without creating the data folder.
  EXPECT_FALSE(std::filesystem::exists(data_));
}

TEST_F(TextFileTest, SavesWriteTheDataFolderFiles) {
  // The saving code has to make the data folder itself, since the setup creates just its parent.
  ASSERT_TRUE(save_global(fresh_global_config()).ok());
  // The three empty braces are unset optional fields, which is why none of them appears in the
  // file expected below.
  ASSERT_TRUE(save_nodes({NodeConfig{"a", "A", "remote", {}, {}, {}}}).ok());
  EXPECT_EQ(read_file(global_file()), serialize_global(fresh_global_config()));
  EXPECT_EQ(read_file(nodes_file()),
            "{\n  \"version\": 1,\n  \"nodes\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n"
            "      \"kind\": \"remote\"\n    }\n  ]\n}");
}

TEST_F(TextFileTest, WithoutAProfileFolderNothingIsReadOrWritten) {
  ::unsetenv("USERPROFILE");
  // HOME has to go as well, because the data folder falls back to it when USERPROFILE is unset.
  const char* home = std::getenv("HOME");
  // Copied before the variable is removed, as the pointer from getenv may not stay valid after
  // that.
  std::string saved_home = home ? home : "";
  ::unsetenv("HOME");
  // These are expectations and not assertions, so a failure still reaches the line that puts HOME
  // back.
  EXPECT_EQ(save_global(fresh_global_config()).error(), "USERPROFILE is not set");
  EXPECT_EQ(save_nodes({}).error(), "USERPROFILE is not set");
  EXPECT_EQ(read_global_file().error(), "USERPROFILE is not set");
  // The environment belongs to the whole process, so later tests would miss HOME without this. If
  // it was unset at the start, it stays unset and does not become empty.
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace quarn::config
