#pragma once
// The least a session server can be: a process of its own that moves the
// bytes between a local socket and the session's terminal, one thread each
// way, and does nothing else. Its echo, beside the raw terminal's, is what the
// machine charges for any process in between; Quarn's echo beside it is what
// the daemon adds on top.

#include <memory>
#include <string>

#include "hosts.h"

namespace quarn::bench {

class RelayHost final : public Host {
 public:
  explicit RelayHost(Place& place) : place_(place) {}
  Result<std::unique_ptr<Viewer>> open(int index, const std::string& command) override;
  bool passes_bytes() const override { return true; }

 private:
  Place& place_;
  std::vector<std::unique_ptr<PtyProcess>> relays_;
};

// The relay process's body (this program started with --relay): serves one
// connection on `socket_path` for a 200 x 50 terminal running `command`, until
// either side ends. The process's exit code.
int run_relay(const std::string& socket_path, const std::string& command);

}  // namespace quarn::bench
