#include "app/window/run_application.h"

#include <algorithm>
#include <chrono>

#include "app/app_start.h"
#include "app/task_runtime.h"
#include "app/window/shell_bridge.h"
#include "platform/main_thread.h"
#include "platform/process_lifetime.h"
#include "shell/app_start.h"
#include "shell/embedded_assets.h"

namespace quarn::app {
namespace {

// How long the end waits for the commands' threads, all together.
constexpr std::chrono::milliseconds kExitGrace{500};

// Lives until the process ends: tasks of the shared runtime may still use
// it while the process exits.
struct Running {
  Application app;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace

void run_application(int argc, char** argv) {
  prepare_application_process();
  auto* running = new Running;
  int code = shell::run_window_app(argc, argv, embedded_assets(), [running](shell::Shell& shell) -> Status {
    running->app = make_application(shell_events(shell));
    running->dispatcher = std::make_unique<Dispatcher>(application_env(running->app));
    register_commands(shell, *running->dispatcher);
    shell.on_last_window_destroyed([running] { close_application(running->app); });
    // The one wait the main thread makes: before the page loads, the start-up
    // connects its daemon, starting one when none runs.
    platform::MainThreadMayWait start_up;
    connect_local_daemon_at_setup(running->app);
    return {};
  });
  // The threads the commands started are joined where they end soon; one
  // that still waits (a dial, a stopped daemon) is let go, and the process
  // ends without destroying what such a thread uses.
  const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
  if (running->dispatcher) running->dispatcher->env().spawn_threads->join_all(kExitGrace);
  TaskRuntime::shared().shutdown(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now()),
                                          std::chrono::milliseconds(0)));
  platform::exit_process(code);
}

}  // namespace quarn::app
