#pragma once
// Pseudo-terminals: a master side kept by the daemon, a shell started on the
// slave side as the leader of its own session.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/unique_fd.h"
#include "platform/os_text.h"

namespace quarn::platform {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// What to start on a pseudo-terminal. Everything is prepared before the fork,
// so the child only makes async-signal-safe calls.
struct PtyCommand {
  OsText program;            // a path, or a name searched along PATH of `env`
  std::vector<OsText> args;  // argv[1..]
  std::vector<OsText> env;   // the complete environment, "NAME=value"
  OsText cwd;                // empty: the daemon's current folder

  // The command of these texts; EINVAL when any of them holds a NUL byte.
  static Result<PtyCommand, std::error_code> from(std::string_view program, const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env, std::string_view cwd);
};

// Reads the shell's output. Several readers may be cloned from one master.
class PtyReader {
 public:
  explicit PtyReader(UniqueFd fd) : fd_(std::move(fd)) {}
  // Up to buffer.size() bytes; 0 once every slave side is closed (the shell and
  // everything it left behind have gone), which is the end of the output.
  Result<std::size_t> read(std::span<char> buffer);
  // The same, waiting at most `limit`: nothing when no output came in time.
  Result<std::optional<std::size_t>> read_within(std::span<char> buffer, std::chrono::milliseconds limit);
  // Lets read_now return at once. The flag belongs to the master's open
  // file, which every reader and writer cloned from it shares; they all wait
  // for the terminal themselves, so only read_now behaves differently.
  Status set_nonblocking();
  // Without waiting: nothing when no output is there (after set_nonblocking).
  Result<std::optional<std::size_t>> read_now(std::span<char> buffer);

 private:
  UniqueFd fd_;
};

// Types into the shell.
class PtyWriter {
 public:
  explicit PtyWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  // Waits for the terminal as long as it takes: only for an owner that has
  // nobody else to serve.
  Status write_all(std::string_view bytes);
  // Makes write_now return at once; the flag belongs to the master's open
  // file, which every reader and writer cloned from it shares.
  Status set_nonblocking();
  // As much as the terminal takes without waiting (after set_nonblocking):
  // 0 when its input is full. Fails once nobody holds the slave side.
  Result<std::size_t> write_now(std::string_view bytes);
  // Waits until the terminal takes input again, or `limit` has passed;
  // false once nobody holds its slave side, whose input then never drains.
  bool wait_writable(std::chrono::milliseconds limit);

 private:
  UniqueFd fd_;
};

class PtyChild;

// Runs the given fork on the thread that may fork shells, returning its pid
// (negative on failure). A shell's death signal follows the thread that forked
// it, so a daemon passes its long-lived spawner thread here; the default forks
// on the calling thread.
using ForkRunner = std::function<int(const std::function<int()>& do_fork)>;

// The master side, plus the slave side until a command has been started on it.
class PtyMaster {
 public:
  // Opens a pseudo-terminal pair of the given size.
  static Result<PtyMaster> open(PtySize size);

  Status resize(PtySize size);
  // The process group in the terminal's foreground; none when it has none.
  std::optional<std::uint32_t> foreground_group() const;
  Result<PtyReader> clone_reader() const;
  Result<PtyWriter> take_writer() const;

  // Starts the command on the slave side and releases the daemon's hold on it,
  // so the reader sees the end once the shell's session has gone. Fails with
  // the exec error when the program cannot be started. Inside the
  // kill-on-close job the job starts it and `runner` is not used.
  Result<PtyChild> spawn(const PtyCommand& command, const ForkRunner& runner = {});

 private:
  PtyMaster(UniqueFd master, UniqueFd slave) : master_(std::move(master)), slave_(std::move(slave)) {}
  UniqueFd master_;
  UniqueFd slave_;
};

// The shell process. Its exit status is collected once and kept, so several
// threads may ask for it under the owner's lock.
class PtyChild {
 public:
  // `in_job`: a child of the kill-on-close job's guardian, whose end the
  // guardian reports, rather than a child of this process.
  explicit PtyChild(int pid, bool in_job = false) : pid_(pid), in_job_(in_job) {}
  PtyChild(PtyChild&&) noexcept;
  PtyChild& operator=(PtyChild&&) noexcept;
  ~PtyChild();

  int pid() const { return pid_; }
  // The exit code once the shell has ended, nothing while it runs.
  Result<std::optional<int>> try_wait();
  Result<int> wait();
  // Ends the shell's whole process group at once; its exit code reads 1.
  Status terminate();

 private:
  int pid_ = -1;
  bool in_job_ = false;
  bool killed_by_us_ = false;
  std::optional<int> code_;
};

// Exit code of a wait status: the shell's own code, 1 for a shell we ended,
// 128 + the signal for any other signal death.
int exit_code_of_status(int status, bool killed_by_us);

// The process's own environment as "NAME=value" texts, for a shell to inherit.
std::vector<std::string> current_environment();

// Resolves a program name along the PATH of the given environment as execvp
// would, before any fork. A name with a slash is returned as it is.
std::optional<std::string> find_program(const std::string& program,
                                        const std::vector<std::string>& env);

}  // namespace quarn::platform
