#pragma once
// The daemon as a host: `quarn --daemon` with its runtime, profile and home
// folders in a folder of its own, and a connection per attached client.

#include <memory>
#include <string>

#include "hosts.h"
#include "protocol/binary_bodies.h"
#include "protocol/session_requests.h"
#include "support/daemon_bench.h"

namespace quarn::bench {

class QuarnDaemon {
 public:
  static Result<std::unique_ptr<QuarnDaemon>> start(Place& place);
  // Shutdown over the socket; killed when it does not end in time.
  ~QuarnDaemon();

  const std::string& socket_path() const { return socket_path_; }
  int pid() const { return process_->pid(); }

 private:
  QuarnDaemon(std::string socket_path, std::unique_ptr<PtyProcess> process)
      : socket_path_(std::move(socket_path)), process_(std::move(process)) {}
  std::string socket_path_;
  std::unique_ptr<PtyProcess> process_;
};

// A connection that spawned or attached one session.
class QuarnViewer final : public Viewer {
 public:
  // Connected and past the handshake.
  static Result<std::unique_ptr<QuarnViewer>> connect(const QuarnDaemon& daemon);

  // Starts session `uuid` of 200 x 50 whose login shell runs `command` and
  // ends. The viewer shows and types into the session it spawned last; the
  // output of the others it passes over.
  Status spawn(const std::string& uuid, const std::string& kind, const std::string& command);
  // A fresh session of 200 x 50 at an interactive shell's prompt.
  Status spawn_idle(const std::string& uuid);
  // Waits for the next frame with `tag`; its payload.
  Result<std::vector<std::uint8_t>> until(protocol::FrameTag tag, milliseconds limit);
  bool send_attach(const std::string& uuid);

  Result<std::string_view> next_output(milliseconds limit) override;
  Status type(std::string_view bytes) override;
  // Input to another session of this connection. From now on a frame the
  // daemon does not take within `limit` fails, keys too.
  Status type_into(const std::string& uuid, std::string_view bytes, milliseconds limit);
  // The bytes of input the daemon said it refused (it says so to the
  // connection that typed them).
  std::uint64_t refused_bytes() const { return refused_; }

 private:
  explicit QuarnViewer(const std::string& socket_path) : client_(socket_path), in_(client_.fd()) {}
  Status send_spawn(const protocol::Spawn& request);
  Status send_input(const protocol::UuidBytes& session, std::string_view bytes);
  test::Client client_;
  std::uint64_t refused_ = 0;
  BufferedInput in_;
  protocol::UuidBytes session_{};
  protocol::Frame frame_;
};

class QuarnHost final : public Host {
 public:
  explicit QuarnHost(std::unique_ptr<QuarnDaemon> daemon) : daemon_(std::move(daemon)) {}
  Result<std::unique_ptr<Viewer>> open(int index, const std::string& command) override;
  std::optional<int> server_pid() const override { return daemon_->pid(); }
  bool passes_bytes() const override { return true; }

 private:
  std::unique_ptr<QuarnDaemon> daemon_;
};

}  // namespace quarn::bench
