// The project store: ids, colours, icons, loading with repairs, saving, the
// cache update protocol, crashes during a save and concurrent changes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "config/project_identity.h"
#include "config/wing_ops.h"
#include "config_test_support.h"

namespace quarn::config {
namespace {

using testing::DataFolderTest;
using testing::read_file;
using testing::write_file;

TEST(ProjectIdentity, IdRule) {
  // Allowed are ASCII letters, digits and hyphens, at least one of them, so a lone "-" passes and
  // so does a UUID. Dots, slashes and the bytes of a UTF-8 letter fail, which keeps an id from
  // naming a parent or nested folder in a path.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false}, {"a_b", false}, {"a.b", false}, {"a b", false}, {"caf\xC3\xA9", false},
      {"a/b", false}, {"..", false}, {"aZ-09-Qq", true}, {"0190f0c2-52a4-7c3e-9d10-2f6a4b1c9e01", true},
      {"-", true},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_quarn_id(id), valid) << id;
}

// The 32-bit FNV-1a hash masked to five bits gives an index from 0 to 31. Empty input leaves the
// start value 0x811C9DC5, whose low five bits are 5; "a" hashes to 0xE40C292C, giving 12, and
// "abc" to 0x1A47E90B, giving 11.
TEST(ProjectIdentity, ColourIndexIsFnv1aLowFiveBits) {
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
      {"", 5, "#339af0"}, {"abc", 11, "#ff922b"}, {"a", 12, "#ff8787"},
  };
  for (const auto& [id, index, colour] : cases) {
    EXPECT_EQ(project_colour_index(id), index) << id;
    EXPECT_EQ(project_colour(id), colour) << id;
  }
}

TEST(ProjectIdentity, BuildingIconAfterFullLowerCasing) {
  // The whole name must match after lower-casing: an inner space or a trailing letter gives the
  // folder icon. The last literal is split after \xB0 because a hex escape takes in all hex digits
  // that follow and would swallow the C and E.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"headoffice", "building2"}, {"HeadOffice", "building2"}, {"HEADOFFICE", "building2"},
      {"", "folder"}, {"head office", "folder"}, {"headoffices", "folder"},
      // U+0130 lower-cases to "i" and a combining dot, so it is not "i".
      {"HEADOFF\xC4\xB0" "CE", "folder"},
  };
  for (const auto& [name, icon] : cases) EXPECT_EQ(legacy_icon(name), icon) << name;
  EXPECT_EQ(default_icon(), "folder");
}

TEST(ProjectIdentity, NewRecords) {
  QuarnConfig record = create_project_record("abc", "HeadOffice", "/src", 42);
  EXPECT_EQ(record.version, 1u);
  EXPECT_EQ(record.icon, "building2");
  EXPECT_EQ(record.color, "#ff922b");
  EXPECT_EQ(record.lastOpenedAt, 42);
  EXPECT_EQ(record.updatedAt, 42);
  ASSERT_EQ(record.wings.size(), 1u);
  EXPECT_EQ(record.wings[0].name, "main");
  EXPECT_EQ(record.wings[0].id.size(), 36u);
  // In the 36-character text form of a UUID, index 14 comes after eight digits, a hyphen, four
  // digits and a hyphen, so it holds the version digit.
  EXPECT_EQ(record.wings[0].id[14], '7');
  EXPECT_EQ(record.activeWingId, record.wings[0].id);
  EXPECT_NE(create_wing_record("x").id, create_wing_record("x").id);
  // The bound tells milliseconds from seconds: a count in seconds would be a thousand times
  // smaller and fail.
  EXPECT_GT(now_unix_ms(), 1600000000000);

  QuarnSummary summary = quarn_summary("abc", record);
  EXPECT_EQ(json::write(summary),
            R"({"id":"abc","path":"/src","name":"HeadOffice","isActive":true,"icon":"building2","color":"#ff922b","lastOpenedAt":42})");
}

class ProjectStoreTest : public DataFolderTest {};

// An object left open; all load cases but the last complete it with name, icon, colour and wings.
// It omits isActive and lastOpenedAt, so the expected records show their defaults, true and 0.
const std::string kHead = R"({"version":1,"dir":"d","activeWingId":"w1","updatedAt":5,)";

struct LoadCase {
  std::string label;
  std::string file;
  bool rewritten;
  std::string expect_compact;  // the answered record, compact
};

TEST_F(ProjectStoreTest, LoadRepairsAndRewritesOnlyWhatNeedsIt) {
  const std::string wings = R"("wings":[{"id":"w1","name":"main","feathers":[]}])";
  const std::string tail = R"(,"wings":[{"id":"w1","name":"main","feathers":[]}],"launchers":[]})";
  // A missing icon key is answered as "folder" without touching the file, whereas an icon or
  // colour that is present but empty is replaced and saved. The new colour is derived from the id:
  // "abc" has index 11, so "#ff922b". A wing with an empty id is dropped, yet an empty
  // activeWingId stays empty. Repairs leave updatedAt at 5.
  const std::vector<LoadCase> cases = {
      {"sound file", kHead + R"("name":"n","icon":"rocket","color":"#000000",)" + wings + "}", false,
       R"({"version":1,"name":"n","dir":"d","icon":"rocket","color":"#000000","isActive":true,"lastOpenedAt":0,"activeWingId":"w1","updatedAt":5)" + tail},
      {"no icon key", kHead + R"("name":"n","color":"#000000",)" + wings + "}", false,
       R"({"version":1,"name":"n","dir":"d","icon":"folder","color":"#000000","isActive":true,"lastOpenedAt":0,"activeWingId":"w1","updatedAt":5)" + tail},
      {"empty colour", kHead + R"("name":"n","icon":"rocket","color":"",)" + wings + "}", true,
       R"({"version":1,"name":"n","dir":"d","icon":"rocket","color":"#ff922b","isActive":true,"lastOpenedAt":0,"activeWingId":"w1","updatedAt":5)" + tail},
      {"empty icon", kHead + R"("name":"n","icon":"","color":"#000000",)" + wings + "}", true,
       R"({"version":1,"name":"n","dir":"d","icon":"folder","color":"#000000","isActive":true,"lastOpenedAt":0,"activeWingId":"w1","updatedAt":5)" + tail},
      {"building name with folder icon", kHead + R"("name":"HEADoffice","icon":"folder","color":"#000000",)" + wings + "}", true,
       R"({"version":1,"name":"HEADoffice","dir":"d","icon":"building2","color":"#000000","isActive":true,"lastOpenedAt":0,"activeWingId":"w1","updatedAt":5)" + tail},
      {"building name with own icon", kHead + R"("name":"HeadOffice","icon":"rocket","color":"#000000",)" + wings + "}", false,
       R"({"version":1,"name":"HeadOffice","dir":"d","icon":"rocket","color":"#000000","isActive":true,"lastOpenedAt":0,"activeWingId":"w1","updatedAt":5)" + tail},
      {"wing without id", R"({"version":1,"dir":"d","activeWingId":"","updatedAt":5,"name":"n","icon":"rocket","color":"#000000","wings":[{"id":"","name":"x"},{"id":"w1","name":"main"}]})", true,
       R"({"version":1,"name":"n","dir":"d","icon":"rocket","color":"#000000","isActive":true,"lastOpenedAt":0,"activeWingId":"","updatedAt":5)" + tail},
  };
  for (const auto& c : cases) {
    // The cases share the id "abc", so from the second one on the cache already holds a record.
    // The checks pass only if load_quarn reads the file again.
    write_file(project_file("abc"), c.file);
    auto loaded = load_quarn(manager_, "abc");
    ASSERT_TRUE(loaded.ok()) << c.label << ": " << loaded.error();
    EXPECT_EQ(serialize_quarn(*loaded, Style::compact), c.expect_compact) << c.label;
    // Comparing bytes and not parsed records catches a needless rewrite: the input is compact, so
    // an equal record saved in the pretty form would still differ.
    std::string on_disk = read_file(project_file("abc"));
    if (c.rewritten)
      EXPECT_EQ(on_disk, serialize_quarn(*loaded, Style::pretty)) << c.label;
    else
      EXPECT_EQ(on_disk, c.file) << c.label;
    auto cached = manager_.with_cache([](auto& cache) { return cache.at("abc"); });
    EXPECT_EQ(cached, *loaded) << c.label;
  }
}

TEST_F(ProjectStoreTest, MissingFileGivesAnUnsavedNewRecordEachTime) {
  auto first = load_quarn(manager_, "abc");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->name, "");
  EXPECT_EQ(first->dir, "");
  EXPECT_EQ(first->icon, "folder");
  EXPECT_EQ(first->color, "#ff922b");
  EXPECT_TRUE(first->isActive);
  EXPECT_EQ(first->lastOpenedAt, first->updatedAt);
  ASSERT_EQ(first->wings.size(), 1u);
  EXPECT_EQ(first->wings[0].name, "main");
  EXPECT_EQ(first->activeWingId, first->wings[0].id);
  EXPECT_TRUE(first->launchers.empty());
  EXPECT_FALSE(std::filesystem::exists(project_file("abc")));
  auto second = load_quarn(manager_, "abc");
  ASSERT_TRUE(second.ok());
  // A different wing id proves that the second load built another record. Until a change is saved,
  // a caller cannot rely on the ids it was given.
  EXPECT_NE(second->wings[0].id, first->wings[0].id);
}

struct BadFile {
  std::string label;
  std::string bytes;
  std::string error;
};

TEST_F(ProjectStoreTest, UnreadableFilesAreReportedAndNeverReplaced) {
  // For the feather, column 147 is its own closing brace, the point where the parser knows that
  // `rect` is absent. The UTF-8 failure is reported without a line or column.
  const std::vector<BadFile> cases = {
      {"invalid UTF-8", "{\"version\":1,\"name\":\"\xFF\"}", "stream did not contain valid UTF-8"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"feather without rect",
       R"({"version":1,"name":"n","dir":"d","activeWingId":"w","updatedAt":5,"wings":[{"id":"w","name":"m","feathers":[{"id":"f","kind":"k","name":"n","z":1}]}]})",
       "missing field `rect` at line 1 column 147"},
  };
  // Every failure names the file, so that the user knows which one it is.
  const std::string named = project_file("abc").string() + ": ";
  for (const auto& c : cases) {
    write_file(project_file("abc"), c.bytes);
    auto loaded = load_quarn(manager_, "abc");
    ASSERT_FALSE(loaded.ok()) << c.label;
    EXPECT_EQ(loaded.error(), named + c.error) << c.label;
    // A change to the project fails the same way and writes nothing.
    EXPECT_EQ(rename_wing(manager_, "abc", "w", "x").error(), named + c.error) << c.label;
    EXPECT_EQ(read_file(project_file("abc")), c.bytes) << c.label;
    // A failure must leave no cache entry: a change works on the cached record when there is one,
    // and would then save over the unreadable file.
    EXPECT_FALSE(manager_.with_cache([](auto& cache) { return cache.contains("abc"); })) << c.label;
  }
  std::filesystem::remove(project_file("abc"));
  // A folder in the file's place makes the read fail with EISDIR, number 21 on Linux, so system
  // errors are checked for the path prefix too.
  std::filesystem::create_directories(project_file("abc"));
  EXPECT_EQ(load_quarn(manager_, "abc").error(), named + "Is a directory (os error 21)");
}

TEST_F(ProjectStoreTest, InvalidIdIsRefusedBeforeTheDataFolderIsAsked) {
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  // With both variables unset, a lookup of the data folder fails. An invalid id must still give
  // its own message, while the valid "abc" gets as far as the lookup; together these lines fix the
  // order of the checks.
  EXPECT_EQ(quarn_main_path("a_b").error(), "invalid quarn id");
  EXPECT_EQ(load_quarn(manager_, "").error(), "invalid quarn id");
  EXPECT_EQ(load_quarn(manager_, "abc").error(), "USERPROFILE is not set");
}

TEST_F(ProjectStoreTest, SaveWritesThePrettyFormAndReadsBackIdentically) {
  auto record = deserialize_quarn(testing::fixture("project_full.json"));
  ASSERT_TRUE(record.ok()) << record.error();
  ASSERT_TRUE(save_quarn("abc", *record).ok());
  EXPECT_EQ(read_file(project_file("abc")), testing::fixture("project_full.json"));
  auto loaded = load_quarn(manager_, "abc");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, *record);
}

TEST_F(ProjectStoreTest, FailedSaveKeepsTheChangeInTheCacheUntilTheNextLoad) {
  write_file(project_file("abc"), testing::fixture("project_full.json"));
  ASSERT_TRUE(load_quarn(manager_, "abc").ok());
  // A folder where the temporary file must go makes every write fail.
  std::filesystem::create_directories(project_file("abc").parent_path() / "main.tmp");
  // The load above filled the cache. The rename changes the cached record before it writes, so the
  // failing write leaves cache and file apart.
  auto failed = rename_wing(manager_, "abc", "w1", "renamed");
  ASSERT_FALSE(failed.ok());
  // rfind at position 0 tests for a prefix only; the system's error text after it is left open.
  EXPECT_EQ(failed.error().rfind("write " + (project_file("abc").parent_path() / "main.tmp").string() + ": ", 0), 0u)
      << failed.error();
  EXPECT_EQ(read_file(project_file("abc")), testing::fixture("project_full.json"));
  auto cached = manager_.with_cache([](auto& cache) { return cache.at("abc"); });
  EXPECT_EQ(cached.wings[0].name, "renamed");

  std::filesystem::remove(project_file("abc").parent_path() / "main.tmp");
  // load_quarn goes by the file, so the unsaved rename is lost here and the wing is "main" again.
  auto reloaded = load_quarn(manager_, "abc");
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->wings[0].name, "main");
}

// A save killed at a random moment leaves the file holding the old or the
// new text in full.
TEST_F(ProjectStoreTest, SaveKilledMidwayLeavesOldOrNewText) {
  auto base = deserialize_quarn(testing::fixture("project_full.json"));
  ASSERT_TRUE(base.ok());
  QuarnConfig a = *base, b = *base;
  // Large names make a save take longer, so a kill is more likely to land inside one. Different
  // letters and lengths make a mixed or shortened file unlike either text.
  a.name = std::string(200000, 'a');
  b.name = std::string(300000, 'b');
  const std::string text_a = serialize_quarn(a, Style::pretty);
  const std::string text_b = serialize_quarn(b, Style::pretty);
  ASSERT_TRUE(save_quarn("abc", a).ok());

  // The fixed seed repeats the same delays, from 2000 to 21999 microseconds, in every run; where
  // in a save the kill lands still varies.
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child does not leave this loop and so cannot return into the test framework; SIGKILL
      // ends it. It saves b first, then a and b in turn.
      for (int i = 0;; ++i) (void)save_quarn("abc", i % 2 ? a : b);
    }
    ::usleep(2000 + random() % 20000);
    ::kill(child, SIGKILL);
    // Once the child has been waited for, no writer is at work on the file that is read next.
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string on_disk = read_file(project_file("abc"));
    EXPECT_TRUE(on_disk == text_a || on_disk == text_b) << "round " << round << ": " << on_disk.size();
  }
  // A temporary file left by the killed save does not stop the next save.
  ASSERT_TRUE(save_quarn("abc", *base).ok());
  EXPECT_EQ(read_file(project_file("abc")), testing::fixture("project_full.json"));
}

TEST_F(ProjectStoreTest, ConcurrentChangesToOneProjectAllSurvive) {
  write_file(project_file("abc"), testing::fixture("project_full.json"));
  constexpr int kThreads = 6, kSaves = 15;
  std::vector<std::string> wing_ids;
  // The wings are added one at a time before the threads start, so wing t stands at index 2 + t,
  // after the fixture's two. The threads only read wing_ids.
  for (int t = 0; t < kThreads; ++t) {
    auto wing = create_wing_command(manager_, "abc", "wing " + std::to_string(t));
    ASSERT_TRUE(wing.ok()) << wing.error();
    wing_ids.push_back(wing->id);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        // Round i sends i + 1 feathers, which replace the wing's previous list; the last round, i
        // = 14, leaves 15.
        std::vector<FeatherState> feathers(static_cast<size_t>(i + 1));
        for (int k = 0; k <= i; ++k) {
          FeatherState& feather = feathers[static_cast<size_t>(k)];
          feather.id = "f" + std::to_string(t) + "-" + std::to_string(k);
          feather.kind = "term";
          feather.rect = Rect{1, 2, 3, 4};
          feather.z = k;
        }
        // The threads change one record and one file through the same manager. If two changes
        // could start from the same old record, the later write would drop the other thread's
        // change.
        EXPECT_TRUE(save_wing(manager_, "abc", wing_ids[static_cast<size_t>(t)], std::move(feathers)).ok());
        EXPECT_TRUE(rename_wing(manager_, "abc", wing_ids[static_cast<size_t>(t)],
                                "wing " + std::to_string(t) + " v" + std::to_string(i)).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  auto on_disk = deserialize_quarn(read_file(project_file("abc")));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  ASSERT_EQ(on_disk->wings.size(), 2u + kThreads);
  for (int t = 0; t < kThreads; ++t) {
    const Wing& wing = on_disk->wings[2 + static_cast<size_t>(t)];
    EXPECT_EQ(wing.id, wing_ids[static_cast<size_t>(t)]);
    // With 15 rounds the last name ends in "v14", and this must hold for each thread, whichever
    // finished last.
    EXPECT_EQ(wing.name, "wing " + std::to_string(t) + " v" + std::to_string(kSaves - 1));
    ASSERT_EQ(wing.feathers.size(), static_cast<size_t>(kSaves));
    EXPECT_EQ(wing.feathers.back().id, "f" + std::to_string(t) + "-" + std::to_string(kSaves - 1));
  }
}

}  // namespace
}  // namespace quarn::config
