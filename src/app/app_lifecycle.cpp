/*
 * Carries the application from process set-up to the closing of its last window. make_application
 * builds the shared states and the node context, and application_env wraps them in the callbacks
 * that commands run. One daemon state is held by both the states and the node context, so the node
 * code, the status commands and the closing step work on the same clients. A failed command
 * returns an error, while a failed browser setting or thread start is recorded in the crash log
 * and aborts the process.
 */
#include "app/app_lifecycle.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_logger.h"
#include "app/pty/terminal_states.h"
#include "client/daemon_commands.h"
#include "client/exit_detach.h"
#include "client/local_daemon.h"
#include "client/local_supervision.h"
#include "client/node_resolution.h"
#include "client/version_sync.h"
#include "common/data_dir.h"
#include "json/json.h"
#include "pairing/pair_with_token.h"
#include "platform/crash_log.h"
#include "platform/environment.h"
#include "platform/process_id.h"
#include "platform/process_lifetime.h"
#include "remote/connect/node_reach.h"
#include "remote/connect/remote_connect.h"
#include "remote/device_key.h"
#include "update/update_check.h"

namespace quarn::app {
namespace {

// Brings results of different types to the one string shape the command callbacks return; an error
// passes through unwritten.
template <class T>
Result<std::string> as_json(Result<T> value) {
  QUARN_TRY_ASSIGN(auto held, std::move(value));
  return json::write(held);
}

}  // namespace

void install_application_crash_log() {
  auto folder = data_dir();
  if (!folder) return;
  (void)create_data_dir(*folder);
  platform::install_crash_log(*folder / "crash.log", platform::CrashLogStyle::application);
}

// The crash log has to be installed before the browser arguments are set, since a failure there is
// reported through record_crash. WebView2 reads the variable when its environment is created, so
// this must run before any web view exists.
void prepare_application_process() {
  install_app_logger();
  install_application_crash_log();
  Status browser = platform::set_environment(kBrowserArgumentsVariable, kBrowserArguments);
  if (!browser) {
    platform::record_crash("setting " + std::string(kBrowserArgumentsVariable) + " failed: " + browser.error());
    std::abort();
  }
  platform::enter_kill_on_close_job(true);
}

Application make_application(client::EventSinkPtr events) {
  Application app;
  app.states.terminals = std::make_shared<TerminalManager>();
  app.states.sys_monitor = std::make_shared<SysMonitor>();
  app.states.app_monitor = std::make_shared<QuarnProcessMonitor>();
  // The config manager gets the relay address and pairing as callables, so it reaches both
  // services only through what is passed here.
  app.states.config = std::make_shared<config::ConfigManager>(config::NodeServices{
      remote::relay_url, [](std::string_view token) { return pairing::pair_with_token(token); }});
  app.states.daemon = std::make_shared<client::DaemonState>();
  app.node = std::make_shared<client::NodeContext>();
  app.node->events = std::move(events);
  app.node->app_pid = platform::current_pid();
  app.node->state = app.states.daemon;
  // Without it every remote node would read as unreachable.
  app.node->connector = std::make_shared<remote::OverlayConnector>();
  return app;
}

// The callbacks capture shared pointers by value, not `app`, so the environment keeps the states
// and the node alive and may outlive the Application it was made from.
CommandEnv application_env(const Application& app) {
  CommandEnv env;
  env.states = app.states;
  env.events = app.node->events;
  auto node = app.node;
  auto config = app.states.config;
  env.resolve_remote = [node, config](std::string_view id) {
    return remote::reach_configured_node(*node, *config, id);
  };
  env.resolve_local = [node] { return client::local_client_for_command(*node); };
  auto state = app.states.daemon;
  env.daemon.status = [state] { return json::write(client::daemon_status(*state)); };
  env.daemon.version_info = [state] { return json::write(client::daemon_version_info(*state)); };
  env.daemon.restart = [node] { return as_json(client::daemon_restart(*node)); };
  env.daemon.sessions = [state] { return as_json(client::daemon_sessions(*state)); };
  env.daemon.peers = [state](std::optional<std::string_view> id) { return as_json(client::daemon_peers(*state, id)); };
  // Loads the key anew on each call, so a load failure is that call's error and is not remembered.
  env.device_id = []() -> Result<std::string> {
    QUARN_TRY_ASSIGN(auto key, remote::load_device_key());
    return remote::endpoint_id_text(key.public_key());
  };
  env.update_check = []() -> Result<std::string> {
    QUARN_TRY_ASSIGN(auto info, update::update_check());
    return update::update_info_json(info);
  };
  return env;
}

void connect_local_daemon_at_setup(const Application& app) {
  auto local = client::connect_local_daemon(app.node->events, app.node->app_pid, app.node->local);
  if (!local) {
    std::fprintf(stderr, "quarnd: failed to connect to daemon: %s\n", local.error().c_str());
    return;
  }
  // Reached only with a live connection: after a failed connect neither the reconnecting nor the
  // version check is set up here.
  client::keep_local_connected(*app.node, *local);
  auto checking = client::start_version_check(*app.node, *local);
  if (!checking) {
    platform::record_crash("failed to spawn thread: " + checking.error());
    std::abort();
  }
}

void close_application(const Application& app) {
  // One list decides the branch and is then handed to the detach thread, so the emptiness test has
  // to come before the move.
  auto clients = app.states.daemon->all_clients();
  // Without a daemon there are only in-process terminals; with one they
  // end with the process.
  if (clients.empty()) {
    app.states.terminals->stop_all_sessions();
    return;
  }
  Status started = client::start_exit_detach(std::move(clients));
  if (!started) {
    platform::record_crash("failed to spawn thread: " + started.error());
    std::abort();
  }
}

}  // namespace quarn::app
