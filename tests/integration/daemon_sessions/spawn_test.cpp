// Starting sessions: the program, folder, size, start-up command and
// environment the shell gets, its end, and the reuse of a live session.

#include <gtest/gtest.h>

#include <fstream>

#include "protocol/error_reply.h"
#include "session_steps.h"

namespace quarn::test {
namespace {

// Each test gets a fresh daemon and one greeted client, sends it Spawn requests and checks what
// comes back. A started session answers with Spawned, then its output and at last one Exited,
// which the tests gather in a Seen; a refused one answers with an Error and must leave neither a
// session folder nor a counted session. Most tests use the same uuid, so a test that spawns it
// again must first read the Exited of the earlier session, or it would join that one.
class Spawning : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.start()) << daemon.stderr_text();
    // Built here and not as a plain member, because the daemon has to be started before a client
    // can greet it.
    owned = std::make_unique<Client>(daemon.socket_path());
    ASSERT_TRUE(greet(client()));
  }
  Client& client() { return *owned; }
  std::filesystem::path meta_of(const std::string& uuid) {
    return daemon.profile() / ".quarn" / "sessions" / uuid / "meta.json";
  }
  Daemon daemon;
  // Declared after `daemon`, so it is destroyed first and the connection closes while the daemon
  // object still exists.
  std::unique_ptr<Client> owned;
};

TEST_F(Spawning, ARunCommandSeesItsFolderSizeAndTerminal) {
  // The space in the name shows that the folder reaches the shell as one path and is not split
  // into words.
  std::filesystem::path work = daemon.root() / "work dir";
  std::filesystem::create_directories(work);
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    auto req = spawn_request(2, kUuidA, shell);
    req.cwd = work.string();
    req.cols = 101;
    req.rows = 33;
    // The line break at the end makes the shell run the command; the session then ends by itself,
    // which the wait for Exited below relies on.
    req.execCmd = "stty size; pwd; echo \"T=$TERM\"\n";
    ASSERT_TRUE(client().send_json(FrameTag::Spawn, req));
    auto spawned = client().expect_json<protocol::Spawned>(FrameTag::Spawned);
    ASSERT_TRUE(spawned) << shell;
    EXPECT_EQ(spawned->id, 2u);
    EXPECT_EQ(spawned->uuid, kUuidA);
    EXPECT_FALSE(spawned->reused);
    EXPECT_TRUE(spawned->shellPid.has_value());
    Seen seen;
    ASSERT_TRUE(read_until_exited(client(), kUuidA, seen)) << shell << ": " << seen.output;
    // stty prints rows before columns, so cols 101 and rows 33 show as "33 101". The terminal
    // turns each line feed into "\r\n", and the search wants the three lines directly after one
    // another.
    EXPECT_NE(seen.output.find("33 101\r\n" + work.string() + "\r\nT=xterm-256color\r\n"), std::string::npos)
        << shell << ": " << seen.output;
    EXPECT_EQ(seen.exited, 1) << shell;
    EXPECT_EQ(seen.exit_code, std::optional<std::int32_t>(0)) << shell;
  }
}

// A folder whose name is not UTF-8 is the one the shell starts in, not its
// twin spelled with a replacement character.
TEST_F(Spawning, AFolderNamedByBytesThatAreNotUtf8IsTheOneStartedIn) {
  // The byte FE never occurs in UTF-8, and EF BF BD is the replacement character U+FFFD. Both
  // folders exist, so a path that was converted on the way would still start a shell, only in the
  // twin; the marker files tell which one it was.
  const std::filesystem::path right = daemon.root() / "dir\xFE";
  const std::filesystem::path twin = daemon.root() / "dir\xEF\xBF\xBD";
  std::filesystem::create_directory(right);
  std::filesystem::create_directory(twin);
  std::ofstream(right / "right-one");
  std::ofstream(twin / "twin-one");
  auto req = spawn_request(2, kUuidA, "/bin/sh");
  req.cwd = right.string();
  req.execCmd = "ls\n";
  ASSERT_TRUE(client().send_json(FrameTag::Spawn, req));
  ASSERT_TRUE(client().expect_json<protocol::Spawned>(FrameTag::Spawned));
  Seen seen;
  ASSERT_TRUE(read_until_exited(client(), kUuidA, seen)) << seen.output;
  EXPECT_NE(seen.output.find("right-one"), std::string::npos) << seen.output;
  EXPECT_EQ(seen.output.find("twin-one"), std::string::npos) << seen.output;
}

TEST_F(Spawning, TypedInputReachesAnInteractiveShell) {
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    // The first shell is still running when the second starts, so it needs another uuid; the same
    // one would join the first session.
    std::string uuid = std::string(shell) == "/bin/sh" ? kUuidA : kUuidB;
    ASSERT_TRUE(client().send_json(FrameTag::Spawn, spawn_request(3, uuid, shell)));
    // The previous shell's prompt may still be on its way; skip its output.
    ASSERT_TRUE(client().until(FrameTag::Spawned)) << shell;
    // The echo of the typed line holds "$((6*7))", so "sum=42" can only come from a shell that ran
    // it.
    type(client(), uuid, "echo sum=$((6*7))\n");
    Seen seen;
    EXPECT_TRUE(read_until_output(client(), uuid, "sum=42", seen)) << shell << ": " << seen.output;
  }
}

TEST_F(Spawning, ACommandWithoutLineBreakIsTypedNotRun) {
  auto req = spawn_request(4, kUuidA);
  req.execCmd = "echo typed-$((1+1))";
  ASSERT_TRUE(client().send_json(FrameTag::Spawn, req));
  ASSERT_TRUE(client().expect_json<protocol::Spawned>(FrameTag::Spawned));
  Seen seen;
  // Echoed at the prompt as typed...
  ASSERT_TRUE(read_until_output(client(), kUuidA, "echo typed-$((1+1))", seen)) << seen.output;
  // The echoed text has "typed-$((1+1))" in it, which does not match "typed-2"; a match here would
  // mean the command had already run.
  EXPECT_EQ(seen.output.find("typed-2"), std::string::npos);
  // ...and run once the line is finished.
  type(client(), kUuidA, "\n");
  EXPECT_TRUE(read_until_output(client(), kUuidA, "typed-2", seen)) << seen.output;
}

TEST_F(Spawning, AShellThatEndsAtOnceStillReportsToItsSpawner) {
  struct Case {
    const char* shell;
    const char* exec;  // nullptr: none
    // A shell ended by a signal is expected as 128 plus the signal's number: HUP is 1, so the last
    // case gives 129.
    int code;
  } cases[] = {
      {"/bin/true", nullptr, 0},
      {"/bin/false", nullptr, 1},
      {"/bin/sh", "exit 7\n", 7},
      {"/bin/sh", "kill -HUP $$\n", 128 + 1},
  };
  // The uuid is the same in each round, which also shows that an ended session frees it for a new
  // shell.
  for (const auto& c : cases) {
    auto req = spawn_request(5, kUuidA, c.shell);
    if (c.exec) req.execCmd = c.exec;
    ASSERT_TRUE(client().send_json(FrameTag::Spawn, req));
    // Spawned comes first, then the end, exactly once.
    ASSERT_TRUE(client().expect_json<protocol::Spawned>(FrameTag::Spawned)) << c.shell;
    Seen seen;
    ASSERT_TRUE(read_until_exited(client(), kUuidA, seen)) << c.shell;
    EXPECT_EQ(seen.exited, 1) << c.shell;
    EXPECT_EQ(seen.exit_code, std::optional<std::int32_t>(c.code)) << c.shell;
    // frames_of leaves out frames that do not decode, so a size of 1 also says that the one Exited
    // was readable.
    auto exited = frames_of<protocol::Exited>(seen, FrameTag::Exited);
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(exited[0].uuid, kUuidA);
    // Id 0 marks the Exited as an event, not as an answer to request 5.
    EXPECT_EQ(exited[0].id, 0u);
    EXPECT_FALSE(std::filesystem::exists(meta_of(kUuidA).parent_path())) << c.shell;
  }
  Client later(daemon.socket_path());
  auto ok = greet(later);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sessionCount, 0u);
}

TEST_F(Spawning, ASessionFolderGoesUnderTheNameItWasMadeWith) {
  // The same 32 digits as kUuidA without the hyphens, so both texts name one session.
  const std::string digits = "0190a6c211117000800000000000000a";
  auto req = spawn_request(9, digits);
  // `read` keeps the shell alive until a line arrives, so the folder can be checked while the
  // session lives.
  req.execCmd = "read line\n";
  ASSERT_TRUE(client().send_json(FrameTag::Spawn, req));
  ASSERT_TRUE(client().expect_json<protocol::Spawned>(FrameTag::Spawned));
  EXPECT_TRUE(std::filesystem::exists(meta_of(digits)));
  // Input carries the uuid as 16 raw bytes, so the hyphenated text reaches the session that was
  // spawned without hyphens.
  type(client(), kUuidA, "\n");
  Seen seen;
  ASSERT_TRUE(read_until_exited(client(), kUuidA, seen));
  auto exited = frames_of<protocol::Exited>(seen, FrameTag::Exited);
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0].uuid, kUuidA);  // events name it in the hyphenated form
  EXPECT_FALSE(std::filesystem::exists(meta_of(digits).parent_path()));
}

TEST_F(Spawning, AProgramThatCannotStartRegistersNothing) {
  ASSERT_TRUE(client().send_json(FrameTag::Spawn, spawn_request(6, kUuidA, "/nonexistent/shell")));
  auto err = client().expect_json<protocol::ErrorReply>(FrameTag::Error);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->id, 6u);
  EXPECT_EQ(err->code, "io");
  // Error 2 is ENOENT: the system's reason for the failed start has to reach the client.
  EXPECT_NE(err->msg.find("(os error 2)"), std::string::npos) << err->msg;
  EXPECT_FALSE(std::filesystem::exists(meta_of(kUuidA).parent_path()));
  Client later(daemon.socket_path());
  auto ok = greet(later);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sessionCount, 0u);
}

// The system reads a text up to a NUL byte: "/bin/sh\0x" would start
// /bin/sh, a folder "victim\0/x" would be "victim".
TEST_F(Spawning, TextsHoldingNulAreRefusedAndStartNothing) {
  TempDir work{"quarn-nul"};
  // The folder exists, so a path cut at the NUL would be a valid place to start in and the mistake
  // would show as a running shell.
  std::filesystem::create_directory(work.path() / "victim");
  // The explicit length keeps the NUL and the text behind it; without it the string would end at
  // the NUL and be empty. The lengths 13 and 15 in the cases below do the same.
  const std::string nul_folder = (work.path() / "victim").string() + std::string("\0/x", 3);
  struct Case {
    const char* name;
    std::string shell;
    std::optional<std::string> cwd;
    std::optional<std::string> exec_cmd;
  };
  const std::vector<Case> cases = {
      {"shell", std::string("/bin/sh\0-evil", 13), std::nullopt, std::nullopt},
      {"folder", "/bin/sh", nul_folder, std::nullopt},
      {"run command", "/bin/sh", std::nullopt, std::string("touch ok\0 more\n", 15)},
  };
  std::uint32_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id rises before use, giving 11, 12 and 13, so an answer to an earlier case cannot pass
    // for the current one.
    auto request = spawn_request(++id, kUuidA, c.shell);
    request.cwd = c.cwd;
    request.execCmd = c.exec_cmd;
    ASSERT_TRUE(client().send_json(FrameTag::Spawn, request));
    auto err = client().until_json<protocol::ErrorReply>(FrameTag::Error);
    ASSERT_TRUE(err);
    // The message names the shell in all three cases, even where the folder or the command holds
    // the NUL. In the first case the expected text contains the NUL itself, so the reply must
    // carry all 13 bytes of the name.
    EXPECT_EQ(*err, (protocol::ErrorReply{id, "io", "cannot start " + c.shell + ": Invalid argument (os error 22)"}));
    EXPECT_FALSE(std::filesystem::exists(meta_of(kUuidA).parent_path()));
  }
  Client later(daemon.socket_path());
  auto ok = greet(later);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sessionCount, 0u) << "no shell was started";
}

TEST_F(Spawning, ALiveSessionIsJoinedUnderAnyFormOfItsUuid) {
  // kUuidA in capitals: the session is made under this spelling and later joined under four
  // others.
  std::string upper = "0190A6C2-1111-7000-8000-00000000000A";
  auto req = spawn_request(7, upper);
  req.quarnId = "project-1";
  ASSERT_TRUE(client().send_json(FrameTag::Spawn, req));
  auto first = client().expect_json<protocol::Spawned>(FrameTag::Spawned);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uuid, upper);
  // meta.json is written under the text as sent.
  std::ifstream meta(meta_of(upper));
  std::string text((std::istreambuf_iterator<char>(meta)), {});
  EXPECT_NE(text.find("\"uuid\": \"" + upper + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"quarnId\": \"project-1\""), std::string::npos) << text;

  Client other(daemon.socket_path());
  ASSERT_TRUE(greet(other));
  for (std::string form : {std::string(kUuidA), std::string("urn:UUID:") + kUuidA,
                           "{" + std::string(kUuidA) + "}", std::string("0190a6c211117000800000000000000a")}) {
    // The request asks for bash while the live session runs sh; a join ignores that, as the equal
    // shellPid below proves.
    ASSERT_TRUE(other.send_json(FrameTag::Spawn, spawn_request(8, form, "/bin/bash")));
    // From the first join on, the session's prompt output reaches `other` too.
    auto joined = other.until_json<protocol::Spawned>(FrameTag::Spawned);
    ASSERT_TRUE(joined) << form;
    EXPECT_TRUE(joined->reused) << form;
    // The reply repeats the uuid as this request spelled it, not as the session was first named.
    EXPECT_EQ(joined->uuid, form);
    EXPECT_EQ(joined->shellPid, first->shellPid) << form;
  }
  // The joiner is a sink but not the writer: the spawner still types.
  type(other, kUuidA, "echo from-other\n");
  type(client(), kUuidA, "echo from-spawner\n");
  Seen seen_other;
  // Output is shared, so the spawner's line shows on this connection too. It also marks how far
  // the output has come: the check for "from-other" covers everything up to here.
  ASSERT_TRUE(read_until_output(other, kUuidA, "from-spawner\r\n", seen_other)) << seen_other.output;
  EXPECT_EQ(seen_other.output.find("from-other"), std::string::npos);
  EXPECT_TRUE(frames_of<protocol::WriterChanged>(seen_other, FrameTag::WriterChanged).empty());
}

}  // namespace
}  // namespace quarn::test
