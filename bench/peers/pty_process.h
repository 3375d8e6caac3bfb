#pragma once
// A program of ours on a pseudo-terminal of ours. It is forked on the
// platform's spawner thread and its process group is registered, so it dies
// with this process even when a signal ends the run, and the object's end
// kills its whole group.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/pty.h"

namespace quarn::bench {

class PtyProcess {
 public:
  // `argv[0]` is looked up along the PATH of `env`.
  static Result<std::unique_ptr<PtyProcess>> start(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& env,
                                                   platform::PtySize size = {50, 200});
  // `argv` with its standard handles on /dev/null and its errors appended to
  // `log`, for servers whose terminal nobody reads.
  static Result<std::unique_ptr<PtyProcess>> start_quiet(const std::vector<std::string>& argv,
                                                         const std::vector<std::string>& env,
                                                         const std::string& log);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  int pid() const { return child_.pid(); }
  // Output within `limit`: nothing when none came, 0 at its end.
  Result<std::optional<std::size_t>> read_within(std::span<char> buffer, std::chrono::milliseconds limit) {
    return reader_.read_within(buffer, limit);
  }
  Status type(std::string_view bytes) { return writer_.write_all(bytes); }
  // The exit code once the program ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  void kill();

 private:
  PtyProcess(platform::PtyMaster master, platform::PtyReader reader, platform::PtyWriter writer,
             platform::PtyChild child)
      : master_(std::move(master)), reader_(std::move(reader)), writer_(std::move(writer)), child_(std::move(child)) {}
  platform::PtyMaster master_;
  platform::PtyReader reader_;
  platform::PtyWriter writer_;
  platform::PtyChild child_;
  bool ended_ = false;
};

// Runs a short command to its end; its terminal output, or a failure with it.
Result<std::string> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));

// A text the shell reads back as the one word `text`.
std::string shell_quote(const std::string& text);

}  // namespace quarn::bench
