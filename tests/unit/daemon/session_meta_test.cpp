/*
 * Checks the JSON text built for a session's metadata, then the write that puts that text on disk.
 * The first test compares whole strings, so key order, indentation and escaping all count. The
 * second uses the same text function as its yardstick for the file's contents, and so relies on
 * the first for the format itself.
 */
#include "daemon/session_meta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/read_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::daemon {
namespace {

namespace fs = std::filesystem;

TEST(SessionMetaText, NullsForMissingValuesAndNoKeysForMissingIds) {
  struct Case {
    const char* name;
    SessionMeta meta;
    std::string text;
  };
  // An absent cwd, execCmd or shellPid is written as null, while an absent quarnId or wingId drops
  // its key, as the last case shows by having only wingId. Quotes and tabs are escaped, but the
  // UTF-8 bytes E2 82 AC pass through unchanged.
  const std::vector<Case> cases = {
      {"bare",
       {"0192f1c2-7a3b-7cde-8f01-23456789abcd", "term", std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt,
        std::nullopt},
       "{\n  \"uuid\": \"0192f1c2-7a3b-7cde-8f01-23456789abcd\",\n  \"kind\": \"term\",\n  \"cwd\": null,\n"
       "  \"execCmd\": null,\n  \"shellPid\": null,\n  \"spawnedAt\": 0\n}"},
      {"full",
       {"ABC", "ai-term", "~/src", "claude \"x\"\t\xE2\x82\xAC", 4242u, 1734300000123, "q-1", "w-2"},
       "{\n  \"uuid\": \"ABC\",\n  \"kind\": \"ai-term\",\n  \"cwd\": \"~/src\",\n"
       "  \"execCmd\": \"claude \\\"x\\\"\\t\xE2\x82\xAC\",\n  \"shellPid\": 4242,\n  \"spawnedAt\": 1734300000123,\n"
       "  \"quarnId\": \"q-1\",\n  \"wingId\": \"w-2\"\n}"},
      {"wing only, negative time",
       {"u", "ssh", std::nullopt, std::nullopt, 1u, -5, std::nullopt, "w"},
       "{\n  \"uuid\": \"u\",\n  \"kind\": \"ssh\",\n  \"cwd\": null,\n  \"execCmd\": null,\n"
       "  \"shellPid\": 1,\n  \"spawnedAt\": -5,\n  \"wingId\": \"w\"\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_meta_text(c.meta), c.text) << c.name;
  }
}

TEST(WriteSessionMeta, WritesIntoTheSessionFolderOrReportsWhyNot) {
  test::TempDir home;
  test::ScopedEnv env;
  env.set("USERPROFILE", home.str());
  SessionMeta meta{"0192f1c2-7a3b-7cde-8f01-23456789abcd", "term", std::nullopt, std::nullopt, 7u, 1, std::nullopt,
                   std::nullopt};
  ASSERT_TRUE(write_session_meta(meta).ok());
  fs::path folder = home.path() / ".quarn" / "sessions" / meta.uuid;
  EXPECT_EQ(test::read_text(folder / "meta.json"), session_meta_text(meta));
  EXPECT_FALSE(fs::exists(folder / "meta.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "meta.json").c_str(), &st), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so only exact owner read and
  // write passes.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Joined to the sessions folder, this id would resolve to .quarn/escape, outside it. USERPROFILE
  // is still set, so the refusal comes from the id.
  meta.uuid = "../escape";
  auto invalid = write_session_meta(meta);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "invalid quarn id");
  env.set("USERPROFILE", std::nullopt);
  env.set("HOME", std::nullopt);
  // A plain id replaces the refused one, so the error below can only come from the missing
  // profile.
  meta.uuid = "abc";
  auto no_profile = write_session_meta(meta);
  ASSERT_FALSE(no_profile.ok());
  EXPECT_EQ(no_profile.error(), "USERPROFILE is not set");
}

}  // namespace
}  // namespace quarn::daemon
