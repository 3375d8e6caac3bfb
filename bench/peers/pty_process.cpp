/*
 * Runs programs on pseudo-terminals and collects their exit codes. start() opens the terminal,
 * spawns the child and registers its process group; wait_exit() or kill(), whichever sees the end
 * first, takes the group out again, and ended_ keeps that to one time. start_quiet() goes through
 * start() with a shell line that redirects the program's handles.
 */
#include "pty_process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/process_lifetime.h"

namespace quarn::bench {

using Clock = std::chrono::steady_clock;

Result<std::unique_ptr<PtyProcess>> PtyProcess::start(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& env,
                                                      platform::PtySize size) {
  QUARN_TRY_ASSIGN(auto master, platform::PtyMaster::open(size));
  QUARN_TRY_ASSIGN(auto writer, master.take_writer());
  QUARN_TRY_ASSIGN(auto reader, master.clone_reader());
  auto program = platform::find_program(argv.at(0), env);
  if (!program) return fail(argv[0] + ": not found");
  auto command = platform::PtyCommand::from(*program, {argv.begin() + 1, argv.end()}, env, "");
  if (!command) return fail(argv[0] + ": holds a NUL byte");
  auto child = master.spawn(*command, [](const std::function<int()>& f) { return platform::run_on_spawner(f); });
  if (!child) return fail(argv[0] + ": " + child.error());
  platform::register_process_group(child->pid());
  return std::unique_ptr<PtyProcess>(new PtyProcess(std::move(master), std::move(reader), std::move(writer), std::move(*child)));
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Result<std::unique_ptr<PtyProcess>> PtyProcess::start_quiet(const std::vector<std::string>& argv,
                                                            const std::vector<std::string>& env,
                                                            const std::string& log) {
  // Looked up before the shell starts, so a missing program fails here instead of as an exit code
  // of the shell.
  auto program = platform::find_program(argv.at(0), env);
  if (!program) return fail(argv[0] + ": not found");
  // With exec the program takes the shell's place, so pid() is its own and wait_exit() gets its
  // exit code.
  std::string line = "exec " + shell_quote(*program);
  for (std::size_t i = 1; i < argv.size(); ++i) line += " " + shell_quote(argv[i]);
  line += " </dev/null >/dev/null 2>>" + shell_quote(log);
  return start({"/bin/sh", "-c", line}, env);
}

PtyProcess::~PtyProcess() { kill(); }

std::optional<int> PtyProcess::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto code = child_.try_wait();
    // An error while asking looks the same to the caller as a program that still runs.
    if (!code) return std::nullopt;
    if (*code) {
      if (!ended_) platform::unregister_process_group(child_.pid());
      ended_ = true;
      return **code;
    }
    // Tested after the first try_wait(), so a limit of 0 still asks once without sleeping.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PtyProcess::kill() {
  // Once the exit is collected the pid may belong to another process, so nothing is sent to it.
  if (ended_) return;
  (void)child_.terminate();
  platform::unregister_process_group(child_.pid());
  ended_ = true;
}

Result<std::string> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             std::chrono::milliseconds limit) {
  QUARN_TRY_ASSIGN(auto process, PtyProcess::start(argv, env));
  auto deadline = Clock::now() + limit;
  std::string output;
  char buf[4096];
  // The output ends when the tool and all it left on the terminal are gone.
  while (Clock::now() < deadline) {
    auto got = process->read_within(buf, std::chrono::milliseconds(50));
    // 50 ms without output is not the end; only the deadline stops a silent tool.
    if (got && !*got) continue;
    if (!got || **got == 0) break;
    output.append(buf, **got);
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The time left is negative when the loop ran past the deadline; held at 0 it still asks once.
  // On a failure the destructor of `process` kills what remains.
  auto code = process->wait_exit(std::max(left, std::chrono::milliseconds(0)));
  if (!code) return fail(argv[0] + " did not end in time: " + output);
  if (*code != 0) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    return fail(line + " failed: " + output);
  }
  return output;
}

}  // namespace quarn::bench
