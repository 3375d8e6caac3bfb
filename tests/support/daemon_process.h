#pragma once
// Runs the real `quarn` binary (QUARN_BIN) as a child with an environment of
// the test's choosing, its output in files, and makes sure it is gone when
// the test ends.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/read_text.h"

namespace quarn::test {

inline std::string quarn_bin() {
  const char* bin = std::getenv("QUARN_BIN");
  return bin ? bin : "";
}

// Polls `done` every 5 ms until it holds or `limit` passes.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ChildProcess {
 public:
  // Starts the program args[0] with `args` in `cwd` with exactly `env`
  // (argv[0] replaced by `argv0` when given); stdout and stderr go to files
  // in `output_folder`.
  ChildProcess(std::vector<std::string> args, const std::map<std::string, std::string>& env,
               const std::filesystem::path& cwd, const std::filesystem::path& output_folder,
               const std::optional<std::string>& argv0 = std::nullopt) {
    std::string program = args.at(0);
    if (argv0) args[0] = *argv0;
    out_ = output_folder / ("out-" + std::to_string(counter()++));
    err_ = out_.string() + ".err";
    std::vector<std::string> env_lines;
    for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_lines) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string out = out_.string(), err = err_.string(), dir = cwd.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      struct rlimit no_core {};
      ::setrlimit(RLIMIT_CORE, &no_core);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = ::open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  int pid() const { return pid_; }
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      return false;
    }
    return true;
  }

  // The wait status once the child has ended within `limit`, else nothing.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    wait_for([&] { return !running(); }, limit);
    return status_;
  }

  bool signal(int sig) { return running() && ::kill(pid_, sig) == 0; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  int pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

inline bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

inline bool killed_by(const std::optional<int>& status, int sig) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}

}  // namespace quarn::test
