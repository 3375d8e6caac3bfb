/*
 * Checks how the data folder follows from USERPROFILE and HOME, how a session id becomes a folder
 * below it, how such a folder is removed and how missing folders are made. Tests that depend on
 * the environment set it through ScopedEnv before calling the code, and tests that touch the disk
 * work below a TempDir, from which they build the expected paths. Errors are compared as exact
 * texts, so rewording one in the code breaks a test here.
 */
#include "common/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn {
namespace {

struct DataDirCase {
  const char* name;
  // An absent value stands for an unset variable, which differs from an empty one: an empty
  // USERPROFILE still wins over HOME and gives the relative ".quarn".
  std::optional<std::string> userprofile;
  std::optional<std::string> home;
  std::string expected;  // the folder, or the error text
  bool ok;
};

class DataDir : public testing::TestWithParam<DataDirCase> {};

// The /p and /h folders are not created here, so the answer must come from the variables alone.
TEST_P(DataDir, FollowsTheProfileVariables) {
  const DataDirCase& c = GetParam();
  test::ScopedEnv env;
  env.set("USERPROFILE", c.userprofile);
  env.set("HOME", c.home);
  auto dir = data_dir();
  // Asserted, not expected, because the branches below read the value or the error according to
  // c.ok.
  ASSERT_EQ(dir.ok(), c.ok);
  if (c.ok) EXPECT_EQ(dir->string(), c.expected);
  else EXPECT_EQ(dir.error(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, DataDir,
    testing::Values(DataDirCase{"ProfileWins", "/p/user", "/h/user", "/p/user/.quarn", true},
                    DataDirCase{"HomeWhenNoProfile", std::nullopt, "/h/user", "/h/user/.quarn", true},
                    DataDirCase{"NoDoubledSeparator", "/p/user/", "/h", "/p/user/.quarn", true},
                    DataDirCase{"EmptyProfileIsRelative", "", "/h", ".quarn", true},
                    DataDirCase{"NeitherSet", std::nullopt, std::nullopt, "USERPROFILE is not set", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct SessionDirCase {
  std::string id;
  bool valid;
};

TEST(SessionDir, ChecksTheIdBeforeTheEnvironment) {
  const std::vector<SessionDirCase> cases = {
      {"0192f1c2-7a3b-7cde-8f01-23456789abcd", true},
      {"0192F1C2-7A3B-7CDE-8F01-23456789ABCD", true},
      {"0192f1c27a3b7cde8f0123456789abcd", true},
      {"abc", true},
      {"", false},
      {"a_b", false},
      {"a.b", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"{abc}", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
  };
  test::TempDir home;
  // Running each id with and without a profile shows the order of the checks: "a_b" reports the
  // bad id even when USERPROFILE is unset, while "abc" gets as far as the missing variable.
  for (bool profile_set : {true, false}) {
    test::ScopedEnv env;
    env.set("USERPROFILE", profile_set ? std::optional<std::string>(home.str()) : std::nullopt);
    env.set("HOME", std::nullopt);
    for (const auto& c : cases) {
      SCOPED_TRACE("id '" + c.id + "' profile " + (profile_set ? "set" : "unset"));
      auto dir = session_dir(c.id);
      if (!c.valid) {
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error(), "invalid quarn id");
      } else if (!profile_set) {
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error(), "USERPROFILE is not set");
      } else {
        ASSERT_TRUE(dir.ok());
        // The id is used as given, so an upper-case id names an upper-case folder and is not
        // folded to lower case.
        EXPECT_EQ(*dir, home.path() / ".quarn" / "sessions" / c.id);
      }
    }
  }
}

TEST(SessionDir, RemoveTakesTheFolderAndIgnoresWhatIsNotThere) {
  test::TempDir home;
  test::ScopedEnv env;
  env.set("USERPROFILE", home.str());
  auto sessions = home.path() / ".quarn" / "sessions";
  std::filesystem::create_directories(sessions / "s-1" / "inner");
  std::ofstream(sessions / "s-1" / "meta.json") << "{}";
  std::filesystem::create_directories(sessions / "keep");
  // An invalid id naming a real folder by traversal must not reach it.
  std::filesystem::create_directories(home.path() / ".quarn" / "victim");

  remove_session_dir("s-1");
  remove_session_dir("missing");
  // Joined to the sessions folder, this would resolve to .quarn/victim, made above.
  remove_session_dir("../victim");
  // Joined as it is, an empty id would name the sessions folder itself, so "keep" surviving covers
  // this call too.
  remove_session_dir("");

  EXPECT_FALSE(std::filesystem::exists(sessions / "s-1"));
  EXPECT_TRUE(std::filesystem::exists(sessions / "keep"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".quarn" / "victim"));
}

TEST(DataDirCreation, MakesEveryMissingFolderPrivate) {
  test::TempDir root;
  auto folder = root.path() / "a" / "b" / ".quarn";
  ASSERT_TRUE(create_data_dir(folder).ok());
  for (auto p : {root.path() / "a", root.path() / "a" / "b", folder}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so each folder made on the way, not just the
    // last, must have exactly mode 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }
  EXPECT_TRUE(create_data_dir(folder).ok()) << "an existing folder is no error";
  std::ofstream(root.path() / "file") << "x";
  auto blocked = create_data_dir(root.path() / "file" / ".quarn");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quarn
