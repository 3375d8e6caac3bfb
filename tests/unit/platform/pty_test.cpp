/*
 * Runs real shells and programs on pseudo-terminals and checks what comes back: output, exit
 * codes, size, start errors and the name of the foreground job. Most cases go through a helper
 * that opens a master, clones its reader, spawns the command, reads to the end of output and only
 * then waits for the child. Cases that must act while the program runs, by resizing, writing or
 * terminating, hold those objects themselves. The last ones drive an interactive shell and poll,
 * since the shell hands over the terminal in its own time.
 */
#include "platform/pty.h"
#include "platform/foreground_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quarn::platform {
namespace {

// A fixed environment keeps results independent of whoever runs the tests; TERM is also read back
// by a case below.
std::vector<std::string> base_env() { return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LC_ALL=C"}; }

PtyCommand command_of(const std::string& program, const std::vector<std::string>& args = {},
                      const std::string& cwd = "") {
  return PtyCommand::from(program, args, base_env(), cwd).value();
}
PtyCommand sh(const std::string& script) { return command_of("/bin/sh", {"-c", script}); }

// The starting code matches none of the exit codes the cases expect, so it cannot pass for a real
// one.
struct Ran {
  std::string output;
  int code = -100;
};

// Reads until the end of output (every slave closed), then reaps.
Ran run_to_end(PtyCommand command, PtySize size = {24, 80}) {
  auto pty = PtyMaster::open(size);
  EXPECT_TRUE(pty.ok()) << pty.error();
  auto reader = pty->clone_reader();
  EXPECT_TRUE(reader.ok());
  auto child = pty->spawn(command);
  EXPECT_TRUE(child.ok()) << child.error();
  Ran ran;
  char buf[4096];
  // Reading comes before waiting because a program blocks once the terminal's buffer is full;
  // waiting first could leave both sides stuck. A read of zero bytes marks the end.
  for (;;) {
    auto n = reader->read(buf);
    EXPECT_TRUE(n.ok()) << n.error();
    if (!n.ok() || *n == 0) break;
    ran.output.append(buf, *n);
  }
  auto code = child->wait();
  EXPECT_TRUE(code.ok());
  ran.code = *code;
  return ran;
}

// A shell ended by a signal reports 128 plus the signal number: its own SIGTERM gives 128 + 15 =
// 143, and SIGKILL gives 128 + 9 = 137.
TEST(Pty, ExitCodesAndOutput) {
  struct Case {
    const char* script;
    int code;
    const char* output;
  } cases[] = {
      {"printf hello", 0, "hello"},
      {"printf bye; exit 3", 3, "bye"},
      {"exit 255", 255, ""},
      {"kill -TERM $$", 128 + SIGTERM, ""},
      {"kill -KILL $$", 128 + SIGKILL, ""},
  };
  for (const auto& c : cases) {
    Ran ran = run_to_end(sh(c.script));
    EXPECT_EQ(ran.code, c.code) << c.script;
    EXPECT_EQ(ran.output, c.output) << c.script;
  }
}

TEST(Pty, OutputIsReadWholeBeforeTheEnd) {
  // A burst far larger than the pty buffer, by a shell that ends at once:
  // nothing may be lost between its exit and the reaping.
  Ran ran = run_to_end(sh("head -c 300000 /dev/zero | tr '\\0' x"));
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.output, std::string(300000, 'x'));
}

TEST(Pty, SizeEnvironmentAndFolder) {
  test::TempDir dir;
  PtyCommand cmd = sh("stty size; printf '%s|' \"$TERM\"; pwd");
  cmd.cwd = OsText::from(dir.str()).value();
  Ran ran = run_to_end(cmd, {33, 101});
  // The folder is resolved first because pwd may print the real path where the temporary one runs
  // through a symbolic link.
  std::string real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(ran.output, "33 101\r\nxterm-256color|" + real + "\r\n");
}

TEST(Pty, ResizeReachesTheShell) {
  auto pty = PtyMaster::open({24, 80});
  ASSERT_TRUE(pty.ok());
  auto reader = pty->clone_reader();
  auto writer = pty->take_writer();
  ASSERT_TRUE(reader.ok() && writer.ok());
  // The shell blocks in read until a line arrives, so the resize, made before the write, is in
  // place when stty asks for the size. The expected output starts with the terminal's echo of that
  // line.
  auto child = pty->spawn(sh("read line; stty size"));
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(pty->resize({50, 132}).ok());
  ASSERT_TRUE(writer->write_all("go\n").ok());
  std::string out;
  char buf[256];
  for (;;) {
    auto n = reader->read(buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(out, "go\r\n50 132\r\n");
  EXPECT_EQ(*child->wait(), 0);
}

TEST(Pty, ANonBlockingReaderStillSeesEverythingAndItsWriterWaitsForRoom) {
  auto pty = PtyMaster::open({24, 80});
  ASSERT_TRUE(pty.ok());
  auto reader = pty->clone_reader();
  auto writer = pty->take_writer();
  ASSERT_TRUE(reader.ok() && writer.ok());
  // Duplicated descriptors share one set of status flags, so switching the reader also switches
  // the writer.
  ASSERT_TRUE(reader->set_nonblocking().ok());
  char buf[4096];
  auto nothing = reader->read_now(buf);
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(nothing->has_value()) << "no output yet, and no wait for it";

  // Far more input than the terminal holds, written while the shell still
  // sleeps: the shared non-blocking flag must not make the writer give up.
  std::string line = std::string(99, 'x') + "\n";
  std::string input;
  // 3000 lines of 100 bytes make 300000 bytes. The input is cut into short lines because a
  // terminal in line mode holds only a limited length per line.
  for (int i = 0; i < 3000; ++i) input += line;
  auto child = pty->spawn(sh("stty -echo; sleep 0.3; head -c " + std::to_string(input.size()) +
                             " >/dev/null; printf done"));
  ASSERT_TRUE(child.ok()) << child.error();
  std::string out;
  // Input that arrives before stty turns echo off comes back as output. Draining it on another
  // thread keeps that echo from filling the terminal while the writer waits for room.
  std::thread drain([&] {
    for (;;) {
      auto n = reader->read(buf);
      if (!n.ok() || *n == 0) break;
      out.append(buf, *n);
    }
  });
  EXPECT_TRUE(writer->write_all(input).ok());
  drain.join();
  // Only the ending is compared, since an unknown amount of early echo may stand before it. The
  // join above makes reading the string here free of a race.
  EXPECT_TRUE(out.ends_with("done")) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  EXPECT_EQ(*child->wait(), 0);
}

// Each failure must come back from spawn itself, not as the exit code of a child that started.
// Error 2 is a missing file or folder; error 13 is permission denied, here for a file created
// without execute permission.
TEST(Pty, StartFailuresAreErrors) {
  test::TempDir dir;
  std::string not_exec = dir / "plain";
  { FILE* f = std::fopen(not_exec.c_str(), "w"); std::fputs("x", f); std::fclose(f); }
  struct Case {
    PtyCommand command;
    const char* text;
  } cases[] = {
      {command_of("/nonexistent/shell"), "(os error 2)"},
      {command_of("no-such-program-anywhere"), "(os error 2)"},
      {command_of(not_exec), "(os error 13)"},
      {command_of("/bin/sh", {}, dir / "missing"), "(os error 2)"},
  };
  for (const auto& c : cases) {
    auto pty = PtyMaster::open({24, 80});
    ASSERT_TRUE(pty.ok());
    auto child = pty->spawn(c.command);
    ASSERT_FALSE(child.ok()) << c.command.program.str();
    EXPECT_NE(child.error().find(c.text), std::string::npos) << child.error();
  }
}

// A name without a slash has to be searched for; the other cases give the shell's full path.
TEST(Pty, ProgramNamesAreFoundAlongPath) {
  Ran ran = run_to_end(command_of("sh", {"-c", "printf found"}));
  EXPECT_EQ(ran.output, "found");
}

TEST(Pty, TerminateEndsTheWholeGroupAndReadsOne) {
  auto pty = PtyMaster::open({24, 80});
  ASSERT_TRUE(pty.ok());
  auto reader = pty->clone_reader();
  auto child = pty->spawn(sh("sleep 60 & sleep 60"));
  ASSERT_TRUE(child.ok());
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->terminate().ok());
  // A terminated child reads as 1, not as 128 plus a signal number. Asking again after the wait
  // must give the same code, although the process can be reaped only once.
  EXPECT_EQ(*child->wait(), 1);
  auto again = child->try_wait();
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ(**again, 1);
  // The background sleep held the slave too; the end of output proves it died.
  char buf[256];
  for (;;) {
    auto n = reader->read(buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
  }
}

TEST(Pty, ChildStartsClean) {
  // The daemon ignores SIGPIPE and may hold descriptors without close-on-exec;
  // neither may reach the shell.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  int null_fd = ::open("/dev/null", O_RDONLY);
  // F_DUPFD returns the lowest free descriptor from 50 up and leaves close-on-exec off, so an exec
  // alone would not close it.
  int leaked = ::fcntl(null_fd, F_DUPFD, 50);
  ::close(null_fd);
  ASSERT_GE(leaked, 50);
  Ran ran = run_to_end(sh("grep SigIgn /proc/self/status; ls /proc/self/fd | tr '\\n' ' '"));
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_NE(ran.output.find("SigIgn:\t0000000000000000"), std::string::npos) << ran.output;
  // The spaces on both sides match the whole number, so 50 is not found inside 150.
  EXPECT_EQ(ran.output.find(" " + std::to_string(leaked) + " "), std::string::npos) << ran.output;
  ::close(leaked);
}

TEST(Pty, TheShellLeadsItsOwnSessionOnThePty) {
  // A session leader's session id equals its own process id. Because of the && the exit code is 0
  // only if that holds and tty also finds a terminal.
  Ran ran = run_to_end(sh("test \"$(ps -o sid= -p $$)\" -eq $$ && tty"));
  EXPECT_EQ(ran.code, 0) << ran.output;
  EXPECT_EQ(ran.output.rfind("/dev/pts/", 0), 0u) << ran.output;
}

// An interactive shell on a real pty, which gives each job the terminal.
struct JobShell {
  PtyMaster pty;
  PtyReader reader;
  PtyWriter writer;
  PtyChild child;
  std::uint32_t shell = 0;

  static JobShell start() {
    auto pty = PtyMaster::open({24, 80});
    EXPECT_TRUE(pty.ok());
    auto reader = pty->clone_reader();
    auto writer = pty->take_writer();
    EXPECT_TRUE(reader.ok() && writer.ok());
    auto env = base_env();
    // A fixed prompt gives read_until a known text to wait for.
    env.push_back("PS1=$ ");
    auto child = pty->spawn(PtyCommand::from("/bin/sh", {"-i"}, env, "").value());
    EXPECT_TRUE(child.ok()) << child.error();
    // Taken before the child is moved into the result, after which this object should not be
    // asked.
    const auto pid = static_cast<std::uint32_t>(child->pid());
    return JobShell{std::move(*pty), std::move(*reader), std::move(*writer), std::move(*child), pid};
  }

  // Each call starts with an empty string, so a prompt seen earlier cannot satisfy a later wait.
  // At the deadline it returns what it has, and the caller must check for the text.
  std::string read_until(const std::string& wanted) {
    std::string out;
    char buf[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      auto n = reader.read_within(buf, std::chrono::milliseconds(100));
      if (!n.ok()) break;
      if (*n) out.append(buf, **n);
    }
    return out;
  }

  // Read both ways: from the master's foreground group and from the shell's
  // stat line.
  std::pair<std::optional<std::string>, std::optional<std::string>> both() const {
    // A missing group gets a text of its own, so it cannot be mistaken for the empty answer of a
    // shell waiting at its prompt.
    auto group = pty.foreground_group();
    return {group ? group_program(*group, shell) : std::optional<std::string>("(no group)"),
            foreground_program(shell)};
  }

  // The write returns before the shell has read the line and started the job, so the name is
  // polled. Running out of time is not reported here; the caller's comparison fails instead.
  void wait_for_foreground(const std::string& program) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (foreground_program(shell) != program && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

using Named = std::pair<std::optional<std::string>, std::optional<std::string>>;

TEST(Pty, TheForegroundProgramIsTheJobTheShellRuns) {
  auto job = JobShell::start();
  ASSERT_NE(job.read_until("$ ").find("$ "), std::string::npos);
  // At the prompt the shell itself is in the foreground, and both ways must name no program.
  EXPECT_EQ(job.both(), Named{});

  ASSERT_TRUE(job.writer.write_all("sleep 60\n").ok());
  job.wait_for_foreground("sleep");
  EXPECT_EQ(job.both(), (Named{"sleep", "sleep"}));
  EXPECT_EQ(group_program(0, job.shell), std::nullopt);
  ASSERT_TRUE(job.child.terminate().ok());
  ASSERT_TRUE(job.child.wait().ok());
  // A shell that is gone names nothing.
  EXPECT_EQ(foreground_program(job.shell), std::nullopt);
}

// The first program of a pipeline leads its group and ends at once; the
// shell reaps it while the rest of the job still holds the terminal.
TEST(Pty, AForegroundGroupWhoseLeaderEndedIsNamedByAMemberStillThere) {
  auto job = JobShell::start();
  ASSERT_NE(job.read_until("$ ").find("$ "), std::string::npos);
  ASSERT_TRUE(job.writer.write_all("true | sleep 60\n").ok());
  job.wait_for_foreground("sleep");
  auto group = job.pty.foreground_group();
  ASSERT_TRUE(group.has_value());
  // A group equal to the shell's would mean that no job holds the terminal yet.
  EXPECT_NE(*group, job.shell);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(*group) + "/comm"))
      << "the group's leader is still there, so this shows nothing";
  EXPECT_EQ(job.both(), (Named{"sleep", "sleep"}));
  // Back at the prompt the shell runs nothing again.
  ASSERT_TRUE(job.writer.write_all("\x03").ok());
  // The terminal turns byte 3 into an interrupt for the foreground group, which ends sleep. The
  // state is then polled rather than inferred from the prompt alone.
  job.read_until("$ ");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (job.both() != Named{} && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(job.both(), Named{});
  ASSERT_TRUE(job.child.terminate().ok());
}

}  // namespace
}  // namespace quarn::platform
