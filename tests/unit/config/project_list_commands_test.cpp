// The global record and project list commands on a temporary data folder.

#include <gtest/gtest.h>

#include "config/config_files.h"
#include "config/project_identity.h"
#include "config_test_support.h"

namespace quarn::config {
namespace {

using testing::answer_as;
using testing::DataFolderTest;
using testing::read_file;
using testing::write_file;

// The tests look past the answers of the commands into config.json and the single project files,
// because a change may touch one, the other or both.
class ProjectListTest : public DataFolderTest {
 protected:
  // The error is asked for only when there is one, hence the condition inside the message. After a
  // failure an empty record is returned so that the test can go on.
  GlobalConfig global_on_disk() {
    auto record = deserialize_global(read_file(global_file()));
    EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error());
    return record.ok() ? *record : GlobalConfig{};
  }
  // Path and name are spliced into JSON as they are, so they must hold no quotes or backslashes.
  QuarnSummary add(const std::string& path, const std::string& name) {
    return answer_as<QuarnSummary>(
        call("config_add_quarn", R"({"path":")" + path + R"(","name":")" + name + "\"}"));
  }
};

TEST_F(ProjectListTest, InitWithoutFilesAnswersTheFreshRecordAndWritesNothing) {
  // The lists are asked for before config_init on purpose: they must answer without it, and
  // without creating anything.
  EXPECT_EQ(*call("config_list_quarnes"), "[]");
  EXPECT_EQ(*call("config_list_nodes"), "[]");
  auto answer = call("config_init");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The whole text is compared because the form matters too: no active project is written as null
  // and not left out, and both panels start collapsed.
  EXPECT_EQ(*answer, R"({"version":1,"quarnes":[],"activeQuarnId":null,"sidebarCollapsed":true,"railCollapsed":true})");
  // Not even the data folder may appear, so merely starting up leaves no trace on disk.
  EXPECT_FALSE(std::filesystem::exists(data_));
}

TEST_F(ProjectListTest, InitMovesALegacyNodeListOnce) {
  const std::string legacy = R"({"version":1,"nodes":[{"id":"n1","name":"N","kind":"remote","relayUrl":"https://r/"}]})";
  write_file(global_file(), legacy);
  auto answer = call("config_init");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Moving the list writes nodes.json and leaves config.json alone. Until the next save of
  // config.json the list therefore stands in both files.
  EXPECT_EQ(read_file(global_file()), legacy);
  EXPECT_EQ(read_file(nodes_file()), serialize_nodes({NodeConfig{"n1", "N", "remote", {}, "https://r/", {}}}));
  EXPECT_EQ(*call("config_list_nodes"), R"([{"id":"n1","name":"N","kind":"remote","relayUrl":"https://r/"}])");
  // The next save of config.json no longer holds the list.
  ASSERT_TRUE(call("config_set_rail_collapsed", R"({"collapsed":false})").ok());
  EXPECT_EQ(read_file(global_file()).find("nodes"), std::string::npos);

  // With nodes.json present the legacy list is ignored and nodes.json untouched.
  write_file(global_file(), legacy);
  write_file(nodes_file(), R"({"version":1,"nodes":[]})");
  // The manager still holds the moved node here. The empty list below shows that config_init reads
  // the files again and replaces what is held.
  ASSERT_TRUE(call("config_init").ok());
  EXPECT_EQ(read_file(nodes_file()), R"({"version":1,"nodes":[]})");
  EXPECT_EQ(*call("config_list_nodes"), "[]");
}

TEST_F(ProjectListTest, AddReusesAProjectByItsExactFolder) {
  QuarnSummary first = add("/src/a", "Alpha");
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.name, "Alpha");
  EXPECT_EQ(first.path, "/src/a");
  // The command is given neither icon nor colour. The colour follows from the new id, so the test
  // can work it out again.
  EXPECT_EQ(first.color, project_colour(first.id));
  QuarnSummary second = add("/src/b", "HeadOffice");
  EXPECT_EQ(second.icon, "building2");

  // Adding a known folder opens the existing project: the new name is ignored, the id and the
  // place in the list stay, and the project becomes the active one.
  QuarnSummary again = add("/src/a", "Other name");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.name, "Alpha");
  // Equality is allowed, as both calls may fall on the same clock value.
  EXPECT_GE(again.lastOpenedAt, first.lastOpenedAt);
  GlobalConfig global = global_on_disk();
  EXPECT_EQ(global.quarnes, (std::vector<std::string>{first.id, second.id}));
  EXPECT_EQ(global.activeQuarnId, first.id);
  // A different spelling of the folder is another project.
  QuarnSummary spelled = add("/src/A", "Alpha");
  EXPECT_NE(spelled.id, first.id);

  auto list = call("config_list_quarnes");
  ASSERT_TRUE(list.ok()) << list.error();
  auto summaries = answer_as<std::vector<QuarnSummary>>(list);
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].id, first.id);
  EXPECT_EQ(summaries[2].id, spelled.id);
  // The time of opening belongs to the project's own file, so reopening has to save that file as
  // well as the global record.
  auto on_disk = deserialize_quarn(read_file(project_file(first.id)));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->lastOpenedAt, again.lastOpenedAt);
}

TEST_F(ProjectListTest, ReorderRemoveAndActivate) {
  std::string a = add("/a", "A").id, b = add("/b", "B").id, c = add("/c", "C").id;
  const std::string before = read_file(global_file());
  // The lists are one too short, one with a repeated id and one with an extra id. The second has
  // three entries like the stored list, so comparing lengths alone would let it through and lose a
  // project.
  for (const std::string& ids : {"[\"" + a + "\",\"" + b + "\"]", "[\"" + a + "\",\"" + b + "\",\"" + b + "\"]",
                                 "[\"" + a + "\",\"" + b + "\",\"" + c + "\",\"x\"]"}) {
    auto refused = call("config_reorder_quarnes", R"({"ids":)" + ids + "}");
    ASSERT_FALSE(refused.ok()) << ids;
    EXPECT_EQ(refused.error(), "ids must be a permutation of existing quarnes");
  }
  EXPECT_EQ(read_file(global_file()), before);

  ASSERT_TRUE(call("config_reorder_quarnes", R"({"ids":[")" + c + R"(",")" + a + R"(",")" + b + R"("]})").ok());
  EXPECT_EQ(global_on_disk().quarnes, (std::vector<std::string>{c, a, b}));

  ASSERT_TRUE(call("config_set_active_quarn", R"({"id":")" + a + "\"}").ok());
  EXPECT_EQ(global_on_disk().activeQuarnId, a);
  // The active project is the one removed, so another must take its place: the remaining list is
  // c, b, and c at its head becomes active. The project file stays on disk, as removal concerns
  // the list.
  ASSERT_TRUE(call("config_remove_quarn", R"({"id":")" + a + "\"}").ok());
  EXPECT_EQ(global_on_disk().quarnes, (std::vector<std::string>{c, b}));
  EXPECT_EQ(global_on_disk().activeQuarnId, c);
  EXPECT_TRUE(std::filesystem::exists(project_file(a)));
  // Removing an id that is not listed succeeds and changes nothing in the list, as with nodes.
  ASSERT_TRUE(call("config_remove_quarn", R"({"id":"unlisted"})").ok());
  EXPECT_EQ(global_on_disk().quarnes, (std::vector<std::string>{c, b}));
  ASSERT_TRUE(call("config_remove_quarn", R"({"id":")" + c + "\"}").ok());
  ASSERT_TRUE(call("config_remove_quarn", R"({"id":")" + b + "\"}").ok());
  EXPECT_TRUE(global_on_disk().quarnes.empty());
  // With the last project gone there is no successor, and the active id is cleared so that it does
  // not point at a removed project.
  EXPECT_EQ(global_on_disk().activeQuarnId, std::nullopt);
  // The empty list is a permutation of an empty list and must not be refused.
  ASSERT_TRUE(call("config_reorder_quarnes", R"({"ids":[]})").ok());

  // An unlisted, well-formed id becomes active and gets a file, but is not listed.
  ASSERT_TRUE(call("config_set_active_quarn", R"({"id":"loose"})").ok());
  EXPECT_EQ(global_on_disk().activeQuarnId, "loose");
  EXPECT_TRUE(global_on_disk().quarnes.empty());
  EXPECT_TRUE(std::filesystem::exists(project_file("loose")));
}

TEST_F(ProjectListTest, UpdateKeepsTheFolderWithoutDirAndStoresTextsAsSent) {
  std::string id = add("/a", "A").id;
  // No `dir` is sent, so the folder stays. The other texts are stored untouched: the name keeps
  // its spaces, and the empty colour is not filled in at this point.
  auto updated = call("config_update_quarn", R"({"id":")" + id + R"(","name":" N ","icon":"rocket","color":""})");
  QuarnSummary summary = answer_as<QuarnSummary>(updated);
  EXPECT_EQ(summary.name, " N ");
  EXPECT_EQ(summary.path, "/a");
  EXPECT_EQ(summary.color, "");
  auto on_disk = deserialize_quarn(read_file(project_file(id)));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->color, "");
  EXPECT_EQ(on_disk->icon, "rocket");
  // The next load gives the empty colour the palette's.
  auto loaded = answer_as<QuarnConfig>(call("config_load_quarn", R"({"id":")" + id + "\"}"));
  EXPECT_EQ(loaded.color, project_colour(id));

  summary = answer_as<QuarnSummary>(
      call("config_update_quarn", R"({"id":")" + id + R"(","name":"N","icon":"i","color":"c","dir":"/b"})"));
  EXPECT_EQ(summary.path, "/b");
  // A null `dir` counts as not sent: the folder set by the call before, "/b", remains.
  summary = answer_as<QuarnSummary>(
      call("config_update_quarn", R"({"id":")" + id + R"(","name":"N","icon":"i","color":"c","dir":null})"));
  EXPECT_EQ(summary.path, "/b");
  // The dot makes this no valid id, and the call is refused, unlike the well-formed unknown id
  // below.
  EXPECT_EQ(call("config_update_quarn", R"({"id":"a.b","name":"N","icon":"i","color":"c"})").error(),
            "invalid quarn id");
  // A well-formed id without a file gets one, and stays unlisted.
  ASSERT_TRUE(call("config_update_quarn", R"({"id":"newone","name":"N","icon":"i","color":"c"})").ok());
  EXPECT_TRUE(std::filesystem::exists(project_file("newone")));
  EXPECT_EQ(global_on_disk().quarnes, (std::vector<std::string>{id}));
}

TEST_F(ProjectListTest, FlagsBeforeInitStartFromTheFreshRecord) {
  ASSERT_TRUE(call("config_set_sidebar_collapsed", R"({"collapsed":false})").ok());
  // One flag was changed and the other must still have the value of the fresh record, which shows
  // that a full record was written and not the single setting.
  GlobalConfig global = global_on_disk();
  EXPECT_FALSE(global.sidebarCollapsed);
  EXPECT_TRUE(global.railCollapsed);
  ASSERT_TRUE(call("config_set_rail_collapsed", R"({"collapsed":false})").ok());
  EXPECT_FALSE(global_on_disk().railCollapsed);
  EXPECT_EQ(call("config_set_rail_collapsed", R"({"collapsed":"no"})").error(),
            "invalid args `collapsed` for command `config_set_rail_collapsed`: invalid type: string \"no\", expected a boolean");
}

// A global setting reads config.json alone: a node list that does not read
// is no reason to refuse it, and is left as it is.
TEST_F(ProjectListTest, AGlobalSettingBeforeInitIgnoresABrokenNodeList) {
  const std::string broken_nodes = R"({"version":1,"nodes":[)";
  write_file(nodes_file(), broken_nodes);
  ASSERT_TRUE(call("config_set_rail_collapsed", R"({"collapsed":false})").ok());
  EXPECT_FALSE(global_on_disk().railCollapsed);
  EXPECT_EQ(read_file(nodes_file()), broken_nodes);
  // The same broken list does stop config_init, since that command needs the nodes as well.
  EXPECT_FALSE(call("config_init").ok()) << "config_init still reports the broken node list";
}

// The global record is taken from config.json when none is held, so a file
// that exists is changed rather than replaced, and one that does not read is
// reported and left alone.
TEST_F(ProjectListTest, ChangesNeverReplaceAnUnreadOrUnreadableConfigFile) {
  // Version 9 and the listed id differ from a fresh record, so their survival shows that the file
  // was read before it was changed.
  write_file(global_file(), R"({"version":9,"quarnes":["keep"],"activeQuarnId":"keep"})");
  ASSERT_TRUE(call("config_set_sidebar_collapsed", R"({"collapsed":true})").ok());
  GlobalConfig global = global_on_disk();
  EXPECT_EQ(global.version, 9u);
  EXPECT_EQ(global.quarnes, (std::vector<std::string>{"keep"}));

  // The fixture's manager holds a record by now and would have no need to read the file. A new one
  // has to, and so meets the broken text.
  ConfigManager fresh(services());
  const std::string broken = R"({"version":1,"quarnes":["keep"],})";
  write_file(global_file(), broken);
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"config_init", "{}"}, {"config_set_rail_collapsed", R"({"collapsed":true})"},
           {"config_remove_quarn", R"({"id":"keep"})"}, {"config_reorder_quarnes", R"({"ids":[]})"}}) {
    auto value = json::read<json::SortedValue>(args);
    ASSERT_TRUE(value.ok());
    // The command is looked up and run directly in order to reach the new manager. It gets a
    // pointer to the parsed arguments, so `value` must outlive the call.
    auto answer = find_config_command(name)->run(fresh, &*value);
    ASSERT_FALSE(answer.ok()) << name;
    // The comma is at column 32, and the brace that should have been another member at 33.
    EXPECT_EQ(answer.error(), global_file().string() + ": trailing comma at line 1 column 33") << name;
    EXPECT_EQ(read_file(global_file()), broken) << name;
  }
}

// A project file cut in half: the others are listed as before, and the
// broken one beside them with its failure, which names the file; a project
// is still added; only a listed id that is no project id fails the list.
TEST_F(ProjectListTest, OneBrokenProjectIsListedWithItsFailureBesideTheOthers) {
  std::string a = add("/a", "A").id, b = add("/b", "B").id, c = add("/c", "C").id;
  const std::string whole = read_file(project_file(b));
  const std::string half = whole.substr(0, whole.size() / 2);
  write_file(project_file(b), half);
  // Where the text is cut depends on its length, so just the start of the message is fixed. The
  // whole message is kept to be compared with the one in the list.
  const std::string failure = call("config_load_quarn", R"({"id":")" + b + "\"}").error();
  EXPECT_EQ(failure.rfind(project_file(b).string() + ": EOF while parsing ", 0), 0u) << failure;

  auto listed = call("config_list_quarnes");
  ASSERT_TRUE(listed.ok()) << listed.error();
  auto entries = json::read<std::vector<QuarnSummary>>(*listed);
  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "A");
  EXPECT_EQ((*entries)[2].name, "C");
  EXPECT_FALSE((*entries)[0].loadError.has_value());
  // For a project that cannot be read, the entry has its id, the colour worked out from that id,
  // and the failure. All other members must be at their defaults, since nothing could be taken
  // from the file.
  QuarnSummary broken;
  broken.id = b;
  broken.color = project_colour(b);
  broken.loadError = failure;
  EXPECT_EQ((*entries)[1], broken);
  EXPECT_NE(listed->find(R"("loadError":)"), std::string::npos);
  EXPECT_EQ(listed->find(R"("loadError":null)"), std::string::npos) << "the key is left out for readable projects";

  // Adding must work although one listed project does not read, and the broken one must keep its
  // place in the list.
  QuarnSummary z = add("/z", "Z");
  EXPECT_EQ(global_on_disk().quarnes, (std::vector<std::string>{a, b, c, z.id}));
  EXPECT_EQ(read_file(project_file(b)), half) << "the broken file is kept";
  write_file(global_file(), R"({"version":1,"quarnes":["bad_id"]})");
  // The manager still holds the earlier record, so config_init is needed to make it read the file
  // just written.
  ASSERT_TRUE(call("config_init").ok());
  EXPECT_EQ(call("config_list_quarnes").error(), "invalid quarn id");
}

TEST_F(ProjectListTest, FailedGlobalSaveKeepsTheChangeInMemory) {
  std::string a = add("/a", "A").id;
  const std::string before = read_file(global_file());
  // A directory at the temporary file's path makes the save fail. Once it is removed, the next
  // save can go through.
  std::filesystem::create_directories(data_ / "config.tmp");
  auto failed = call("config_set_sidebar_collapsed", R"({"collapsed":false})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("write " + (data_ / "config.tmp").string() + ": ", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(global_file()), before);
  std::filesystem::remove(data_ / "config.tmp");
  // A different flag is saved here, yet the sidebar change that failed to save reaches the disk
  // with it. The global record thus keeps a change whose save failed, whereas the node list goes
  // back to its old state.
  ASSERT_TRUE(call("config_set_rail_collapsed", R"({"collapsed":false})").ok());
  EXPECT_FALSE(global_on_disk().sidebarCollapsed);
  EXPECT_EQ(call("config_add_quarn", R"({"name":"x"})").error(),
            "invalid args `path` for command `config_add_quarn`: command config_add_quarn missing required key path");
}

}  // namespace
}  // namespace quarn::config
