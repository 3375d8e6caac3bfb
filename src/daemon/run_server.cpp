#include "daemon/run_server.h"

#include "daemon/accept_loop.h"
#include "daemon/idle_gc.h"
#include "daemon/listing/system_info.h"
#include "platform/process_id.h"
#include "platform/process_lifetime.h"
#include "platform/thread.h"

namespace quarn::daemon {

std::shared_ptr<ServerState> make_server_state(const std::string& epoch) {
  auto server = std::make_shared<ServerState>();
  server->epoch = std::make_shared<const std::string>(epoch);
  server->daemon_pid = platform::current_pid();
  server->fork_runner = [](const std::function<int()>& do_fork) { return platform::run_on_spawner(do_fork); };
  server->exit_process = [](int code) { platform::exit_process(code); };
  server->system_info = [] { return std::optional<protocol::SystemInfo>(system_info_reply()); };
  return server;
}

Status run_server(DaemonStartup& startup) {
  auto server = make_server_state(startup.epoch);

  auto idle = platform::start_thread("quarn-idle-gc", "daemon", [server] {
    idle_gc_loop(*server, idle_policy_from_environment());
  });
  // Without the idle thread the daemon only never ends for idleness.
  if (idle.ok()) idle->detach();

  auto served = accept_loop(server, startup.socket_path.string());
  // A clean end means Shutdown was served: end in order now rather than
  // unwinding the process under the threads still running.
  if (served.ok()) server->exit_process(0);
  return served;
}

}  // namespace quarn::daemon
