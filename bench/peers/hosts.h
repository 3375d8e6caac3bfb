#pragma once
// The things a session can run in: the bare pseudo-terminal, the daemon, and
// the multiplexers people use instead. Each host keeps its servers in folders
// of its own and ends them when it goes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "place.h"
#include "pty_process.h"
#include "viewer.h"

namespace quarn::bench {

// relay: the least a server process can be (relay_host.h), in the echo figure only.
enum class System { raw, relay, quarn, tmux, screen, dtach };

std::string_view name_of(System system);

class Host {
 public:
  virtual ~Host() = default;
  // Starts session `index` running the shell text `command` and attaches a
  // viewer that reads everything the session shows.
  virtual Result<std::unique_ptr<Viewer>> open(int index, const std::string& command) = 0;
  // The process that carries the sessions' output to their viewers, when
  // there is one besides the sessions themselves.
  virtual std::optional<int> server_pid() const { return std::nullopt; }
  // Whether a viewer sees the session's bytes as written, rather than a
  // redrawn screen.
  virtual bool passes_bytes() const { return false; }
};

Result<std::unique_ptr<Host>> make_host(System system, Place& place);

// A tmux server in the foreground, its socket in a folder of its own.
class TmuxServer {
 public:
  static Result<std::unique_ptr<TmuxServer>> start(Place& place);
  ~TmuxServer();

  // A detached session of 200 x 50 running `command`, or the login shell.
  Status new_session(const std::string& name, const std::optional<std::string>& command);
  std::vector<std::string> attach_argv(const std::string& name) const;
  // Pastes the contents of `file` into session `name`, as tmux's own paste
  // does: the server takes it all and writes it as the program reads.
  Status paste_file(const std::string& name, const std::string& file);
  const std::vector<std::string>& env() const { return env_; }
  int pid() const { return process_->pid(); }

 private:
  TmuxServer(std::string socket, std::vector<std::string> env, std::unique_ptr<PtyProcess> process)
      : socket_(std::move(socket)), env_(std::move(env)), process_(std::move(process)) {}
  std::string socket_;
  std::vector<std::string> env_;
  std::unique_ptr<PtyProcess> process_;
};

}  // namespace quarn::bench
