/*
 * Runs a child program with its output in numbered files and tracks its end. running() is the
 * centre: it collects the exit status once, and wait(), signal() and the destructor go through it.
 */
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "support/child_launch.h"
#include "support/daemon_process.h"

namespace quarn::test {

namespace {

int next_output_number() {
  static int n = 0;
  return n++;
}

}  // namespace

std::string quarn_bin() {
  const char* bin = std::getenv("QUARN_BIN");
  return bin ? bin : "";
}

// The condition is tested before the clock, so it runs at least once even with a zero limit.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ChildProcess::ChildProcess(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& cwd, const std::filesystem::path& output_folder,
                           const std::optional<std::string>& argv0) {
  LaunchSpec spec;
  // at(0) throws on an empty list. The program path is taken before argv0 replaces the first
  // argument, so the child can see another name than the file that runs.
  spec.program = args.at(0);
  if (argv0) args[0] = *argv0;
  spec.args = std::move(args);
  for (const auto& [k, v] : env) spec.env.push_back(k + "=" + v);
  spec.cwd = cwd.string();
  out_ = output_folder / ("out-" + std::to_string(next_output_number()));
  err_ = out_.string() + ".err";
  spec.stdout_path = out_.string();
  spec.stderr_path = err_.string();
  spec.no_core_dump = true;
  pid_ = launch_child(spec);
}

// A child still running is killed and then waited for, so no zombie remains.
ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::running() {
  // Once a child is reaped its pid may be reused, so a stored status ends further waitpid and kill
  // calls.
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

// Empty when the limit passes first or the child was never started.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  wait_for([&] { return !running(); }, limit);
  return status_;
}

bool ChildProcess::signal(int sig) { return running() && ::kill(pid_, sig) == 0; }

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool killed_by(const std::optional<int>& status, int sig) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}

}  // namespace quarn::test
