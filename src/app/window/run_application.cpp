#include "app/window/run_application.h"

#include "app/app_start.h"
#include "app/window/shell_bridge.h"
#include "platform/main_thread.h"
#include "platform/process_lifetime.h"
#include "shell/app_start.h"
#include "shell/embedded_assets.h"

namespace quarn::app {
namespace {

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
  // Detached threads may still run: end without destroying what they use.
  platform::exit_process(code);
}

}  // namespace quarn::app
