#pragma once
// Runs the real `quarn` binary (QUARN_BIN) as a child with an environment of
// the test's choosing, its output in files, and makes sure it is gone when
// the test ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/read_text.h"

namespace quarn::test {

std::string quarn_bin();

// Polls `done` every 5 ms until it holds or `limit` passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

class ChildProcess {
 public:
  // Starts the program args[0] with `args` in `cwd` with exactly `env`
  // (argv[0] replaced by `argv0` when given); stdout and stderr go to files
  // in `output_folder`.
  ChildProcess(std::vector<std::string> args, const std::map<std::string, std::string>& env,
               const std::filesystem::path& cwd, const std::filesystem::path& output_folder,
               const std::optional<std::string>& argv0 = std::nullopt);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

  bool running();

  // The wait status once the child has ended within `limit`, else nothing.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

  bool signal(int sig);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

bool exited_with(const std::optional<int>& status, int code);
bool killed_by(const std::optional<int>& status, int sig);

}  // namespace quarn::test
