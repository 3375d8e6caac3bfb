// The project's wing, feather and launcher commands, run through the command
// table on a project file in a temporary data folder.

#include <gtest/gtest.h>

#include "config/project_identity.h"
#include "config_test_support.h"

namespace quarn::config {
namespace {

using testing::DataFolderTest;
using testing::read_file;
using testing::write_file;

// Wings a, b, c with b active, written long ago.
const std::string kProject =
    R"({"version":1,"name":"p","dir":"/p","icon":"rocket","color":"#000000","isActive":true,)"
    R"("lastOpenedAt":1,"activeWingId":"b","updatedAt":1,"wings":[)"
    R"({"id":"a","name":"A","feathers":[{"id":"fa","kind":"term","name":"t","rect":[0,0,10,10],"z":1}]},)"
    R"({"id":"b","name":"B"},{"id":"c","name":"C"}],"launchers":[]})";

// The parts of a project the commands change, in one line.
std::string describe(const QuarnConfig& record) {
  // For kProject the result is "a:A[fa] b:B[] c:C[] active=b". Wings and feathers keep their
  // stored order, so a reorder shows; launchers appear only when there are some.
  std::string out;
  for (const Wing& wing : record.wings) {
    out += wing.id + ":" + wing.name + "[";
    // The comma is left out after the last feather, which is found by its address. The loop
    // variable must therefore stay a reference; a copy would have another address.
    for (const FeatherState& f : wing.feathers) out += f.id + (&f == &wing.feathers.back() ? "" : ",");
    out += "] ";
  }
  out += "active=" + record.activeWingId;
  if (!record.launchers.empty()) out += " launchers=" + json::write(record.launchers);
  return out;
}

// `args` is the JSON text handed to the command. An empty `answer` on a success means that the
// answer is not compared.
struct Case {
  std::string label;
  std::string command;
  std::string args;
  std::string answer;  // compact JSON, or the error text when `fails`
  bool fails;
  std::string after;  // describe() of the file afterwards (for a success)
};

class WingCommandsTest : public DataFolderTest {
 protected:
  void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      write_file(project_file("p1"), kProject);
      // Without this the command would work on the record cached by the case before and not on the
      // file just written.
      manager_.with_cache([](auto& cache) { cache.clear(); });
      auto answer = call(c.command, c.args);
      std::string on_disk = read_file(project_file("p1"));
      if (c.fails) {
        // A failed ASSERT returns from run_cases, so the later cases of the table do not run; a
        // failed EXPECT goes on.
        ASSERT_FALSE(answer.ok()) << c.label;
        EXPECT_EQ(answer.error(), c.answer) << c.label;
        // kProject is compact, so a save that changed no value would still show as a difference in
        // bytes.
        EXPECT_EQ(on_disk, kProject) << c.label;
        continue;
      }
      ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.error();
      if (!c.answer.empty()) {
        EXPECT_EQ(*answer, c.answer) << c.label;
      }
      auto record = deserialize_quarn(on_disk);
      ASSERT_TRUE(record.ok()) << c.label << ": " << record.error();
      EXPECT_EQ(describe(*record), c.after) << c.label;
      // The stored stamp is 1, so the current time is greater. The check covers commands without
      // effect too, such as setting the active wing again or saving for a wing that is gone: they
      // still stamp and write the project.
      EXPECT_GT(record->updatedAt, 1) << c.label;
      EXPECT_EQ(on_disk, serialize_quarn(*record, Style::pretty)) << c.label;
    }
  }
};

// The object is left open, so a case can add further members before the closing brace.
const std::string kSavedFeatherMembers = R"({"id":"n1","kind":"term","name":"t","rect":{"x":0,"y":0,"width":1,"height":1},"z":0)";

TEST_F(WingCommandsTest, ChangesAreWrittenToTheProjectFile) {
  // Deleting the active b makes a active; deleting c leaves b active. In a reorder the first
  // mention of an id counts: b, a, b, c gives b, a, c. A feather may also come as a list of values
  // in the order id, kind, name, rect, z, with the rest left out. Object keys in launchers are
  // sorted at both depths, while the list keeps its own order and may hold a plain string.
  run_cases({
      {"rename", "config_rename_wing", R"({"id":"p1","wingId":"c","newName":"Third"})", "null", false,
       "a:A[fa] b:B[] c:Third[] active=b"},
      {"rename to empty", "config_rename_wing", R"({"id":"p1","wingId":"a","newName":""})", "null", false,
       "a:[fa] b:B[] c:C[] active=b"},
      {"set active", "config_set_active_wing", R"({"id":"p1","wingId":"c"})", "null", false,
       "a:A[fa] b:B[] c:C[] active=c"},
      {"set the active one again", "config_set_active_wing", R"({"id":"p1","wingId":"b"})", "null", false,
       "a:A[fa] b:B[] c:C[] active=b"},
      {"delete the active wing", "config_delete_wing", R"({"id":"p1","wingId":"b"})", "null", false,
       "a:A[fa] c:C[] active=a"},
      {"delete another wing", "config_delete_wing", R"({"id":"p1","wingId":"c"})", "null", false,
       "a:A[fa] b:B[] active=b"},
      {"reorder", "config_reorder_wings", R"({"id":"p1","wingIds":["c","a","b"]})", "null", false,
       "c:C[] a:A[fa] b:B[] active=b"},
      {"reorder with a repeat", "config_reorder_wings", R"({"id":"p1","wingIds":["b","a","b","c"]})", "null",
       false, "b:B[] a:A[fa] c:C[] active=b"},
      {"reorder into the same order", "config_reorder_wings", R"({"id":"p1","wingIds":["a","b","c"]})", "null",
       false, "a:A[fa] b:B[] c:C[] active=b"},
      {"save feathers", "config_save_wing",
       R"({"id":"p1","wingId":"b","feathers":[)" + kSavedFeatherMembers + R"(,"minimized":true},["n2","files","f",[1,2,3,4],5]]})",
       "null", false, "a:A[fa] b:B[n1,n2] c:C[] active=b"},
      {"save no feathers", "config_save_wing", R"({"id":"p1","wingId":"a","feathers":[]})", "null", false,
       "a:A[] b:B[] c:C[] active=b"},
      {"save for a wing that is gone", "config_save_wing",
       R"({"id":"p1","wingId":"zz","feathers":[)" + kSavedFeatherMembers + "}]}", "null", false,
       "a:A[fa] b:B[] c:C[] active=b"},
      {"launchers sorted", "config_save_launchers",
       R"({"id":"p1","launchers":[{"label":"L","id":"l1","env":{"b":1,"a":2}},"x"]})", "null", false,
       R"(a:A[fa] b:B[] c:C[] active=b launchers=[{"env":{"a":2,"b":1},"id":"l1","label":"L"},"x"])"},
  });
}

TEST_F(WingCommandsTest, RefusalsLeaveTheFileAsItWas) {
  const std::string fewer = "invalid args `feathers` for command `config_save_wing`: ";
  // Messages about arguments name the argument and the command; errors of the command itself come
  // bare. A feather given as a list of four values stops short of the required z, and one of
  // twenty exceeds the 19 fields. A reorder must name each existing wing and no other. `after`
  // stays empty because run_cases does not read it on a failure.
  run_cases({
      {"rename unknown", "config_rename_wing", R"({"id":"p1","wingId":"x","newName":"n"})", "wing not found", true, ""},
      {"set active unknown", "config_set_active_wing", R"({"id":"p1","wingId":"x"})", "wing not found", true, ""},
      {"delete unknown", "config_delete_wing", R"({"id":"p1","wingId":"x"})", "wing not found", true, ""},
      {"reorder leaving one out", "config_reorder_wings", R"({"id":"p1","wingIds":["a","b"]})",
       "wing_ids must be a permutation of existing wings", true, ""},
      {"reorder with a stranger", "config_reorder_wings", R"({"id":"p1","wingIds":["a","b","c","d"]})",
       "wing_ids must be a permutation of existing wings", true, ""},
      {"reorder empty", "config_reorder_wings", R"({"id":"p1","wingIds":[]})",
       "wing_ids must be a permutation of existing wings", true, ""},
      {"feather of four values", "config_save_wing", R"({"id":"p1","wingId":"a","feathers":[["n","k","t",[1,2,3,4]]]})",
       fewer + "invalid length 4, expected struct FeatherState with 19 elements", true, ""},
      {"feather of twenty values", "config_save_wing",
       R"({"id":"p1","wingId":"a","feathers":[["n","k","t",[1,2,3,4],0,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]]})",
       fewer + "invalid length 20, expected fewer elements in array", true, ""},
      {"rect of five values", "config_save_wing", R"({"id":"p1","wingId":"a","feathers":[["n","k","t",[1,2,3,4,5],0]]})",
       fewer + "invalid length 5, expected fewer elements in array", true, ""},
      {"feather without rect", "config_save_wing", R"({"id":"p1","wingId":"a","feathers":[{"id":"n","kind":"k","name":"t","z":0}]})",
       fewer + "missing field `rect`", true, ""},
      {"feather as text", "config_save_wing", R"({"id":"p1","wingId":"a","feathers":["x"]})",
       fewer + "invalid type: string \"x\", expected struct FeatherState", true, ""},
      {"feathers not a list", "config_save_wing", R"({"id":"p1","wingId":"a","feathers":{}})",
       fewer + "invalid type: map, expected a sequence", true, ""},
      {"missing wing id", "config_rename_wing", R"({"id":"p1","newName":"n"})",
       "invalid args `wingId` for command `config_rename_wing`: command config_rename_wing missing required key wingId",
       true, ""},
      {"id null", "config_delete_wing", R"({"id":null,"wingId":"a"})",
       "invalid args `id` for command `config_delete_wing`: invalid type: null, expected a string", true, ""},
      {"wing ids not texts", "config_reorder_wings", R"({"id":"p1","wingIds":[1]})",
       "invalid args `wingIds` for command `config_reorder_wings`: invalid type: integer `1`, expected a string",
       true, ""},
      {"launchers not a list", "config_save_launchers", R"({"id":"p1","launchers":7})",
       "invalid args `launchers` for command `config_save_launchers`: invalid type: integer `7`, expected a sequence",
       true, ""},
      {"bad project id", "config_rename_wing", R"({"id":"p_1","wingId":"a","newName":"n"})", "invalid quarn id", true, ""},
  });
}

TEST_F(WingCommandsTest, OnlyWingCannotBeDeleted) {
  write_file(project_file("p2"), R"({"version":1,"name":"p","dir":"/p","icon":"rocket","color":"#000000","activeWingId":"a","updatedAt":1,"wings":[{"id":"a","name":"A"}]})");
  const std::string before = read_file(project_file("p2"));
  // The unknown "x" gets this message too and not "wing not found", so the number of wings is
  // checked before the id is looked up.
  for (std::string wing : {"a", "x"}) {
    auto answer = call("config_delete_wing", R"({"id":"p2","wingId":")" + wing + "\"}");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "cannot delete the only wing");
  }
  EXPECT_EQ(read_file(project_file("p2")), before);
}

TEST_F(WingCommandsTest, CreateWingAppendsAndActivates) {
  write_file(project_file("p1"), kProject);
  // The spaces around the name are kept, both in the answer and in the file.
  auto answer = call("config_create_wing", R"({"id":"p1","name":" New "})");
  Wing wing = testing::answer_as<Wing>(answer);
  EXPECT_EQ(wing.id.size(), 36u);
  EXPECT_EQ(wing.name, " New ");
  EXPECT_TRUE(wing.feathers.empty());
  // The answer's text is compared as well, because the parsed wing would not show a difference in
  // spacing.
  EXPECT_EQ(*answer, serialize_wing(wing, Style::compact));
  auto record = deserialize_quarn(read_file(project_file("p1")));
  ASSERT_TRUE(record.ok());
  // The new wing goes to the end and takes over from b as the active one.
  EXPECT_EQ(describe(*record), "a:A[fa] b:B[] c:C[] " + wing.id + ": New [] active=" + wing.id);
}

TEST_F(WingCommandsTest, EmptyWingIdSavesNothingForAnyProject) {
  // "not_valid" breaks the id rule and none of these projects has a file here, yet each call
  // answers null: the empty wing id ends the command before the project id is checked.
  for (std::string id : {"p1", "not_valid", "nofile"}) {
    auto answer = call("config_save_wing", R"({"id":")" + id + R"(","wingId":"","feathers":[]})");
    ASSERT_TRUE(answer.ok()) << id;
    EXPECT_EQ(*answer, "null");
  }
  // Not even the data folder exists, so no save took place.
  EXPECT_FALSE(std::filesystem::exists(data_));
  // Arguments are decoded before that early end, so a malformed feather is refused even with an
  // empty wing id.
  auto refused = call("config_save_wing", R"({"id":"p1","wingId":"","feathers":[7]})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "invalid args `feathers` for command `config_save_wing`: invalid type: integer `7`, expected struct FeatherState");
}

TEST_F(WingCommandsTest, SavedFeathersLoadBackWithoutPageState) {
  write_file(project_file("p1"), kProject);
  ASSERT_TRUE(call("config_save_wing", R"({"id":"p1","wingId":"c","feathers":[)" + kSavedFeatherMembers +
                                           R"(,"pid":null,"env":{},"restoreRect":{"x":1},"fullAccess":true}]})")
                  .ok());
  auto loaded = call("config_load_quarn", R"({"id":"p1"})");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The closing brace straight after `env` shows that pid and restoreRect are gone, while an empty
  // env object is kept. The whole numbers sent for the rect come back as 0.0 and 1.0; z stays
  // whole.
  EXPECT_NE(loaded->find(R"({"id":"n1","kind":"term","name":"t","rect":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"z":0,"env":{}})"),
            std::string::npos)
      << *loaded;
  EXPECT_EQ(loaded->find("fullAccess"), std::string::npos);
}

TEST_F(WingCommandsTest, LoadAnswersTheFileAndAFailedWriteKeepsTheCacheAhead) {
  write_file(project_file("p1"), kProject);
  auto loaded = call("config_load_quarn", R"({"id":"p1"})");
  ASSERT_TRUE(loaded.ok());
  // The answer is compared with kProject parsed and written again, not with kProject itself: b and
  // c have no feathers key there, but the written form has one.
  EXPECT_EQ(*loaded, serialize_quarn(*deserialize_quarn(kProject), Style::compact));

  std::filesystem::create_directories(project_file("p1").parent_path() / "main.tmp");
  auto failed = call("config_rename_wing", R"({"id":"p1","wingId":"a","newName":"X"})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("write ", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(project_file("p1")), kProject);
  std::filesystem::remove(project_file("p1").parent_path() / "main.tmp");
  // The next change works on the changed cached record.
  ASSERT_TRUE(call("config_rename_wing", R"({"id":"p1","wingId":"b","newName":"Y"})").ok());
  auto record = deserialize_quarn(read_file(project_file("p1")));
  ASSERT_TRUE(record.ok());
  // Both names are on disk: Y from the last change and X from the failed one, which the cache had
  // kept. A config_load_quarn in between would have dropped X, as loading goes by the file.
  EXPECT_EQ(describe(*record), "a:X[fa] b:Y[] c:C[] active=b");
}

TEST_F(WingCommandsTest, FirstChangeOfAProjectWithoutFileWritesIt) {
  // "fresh" has neither a file nor a cache entry, so the command starts from a new record with the
  // wing "main", appends "second" and saves. A load alone would have written nothing.
  ASSERT_TRUE(call("config_create_wing", R"({"id":"fresh","name":"second"})").ok());
  auto record = deserialize_quarn(read_file(project_file("fresh")));
  ASSERT_TRUE(record.ok()) << record.error();
  ASSERT_EQ(record->wings.size(), 2u);
  EXPECT_EQ(record->wings[0].name, "main");
  // The colour follows from the project id, so it is the same whenever the record is built anew.
  EXPECT_EQ(record->color, project_colour("fresh"));
}

}  // namespace
}  // namespace quarn::config
