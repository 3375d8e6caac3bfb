#pragma once
// The application's start-up and end, apart from the window itself: what
// the process sets up before the window shell runs, the managed states in
// their order, the local daemon connection of the set-up step, and what
// happens when the last window is gone.

#include <memory>

#include "app/command_env.h"
#include "client/front_end.h"
#include "client/node_context.h"

namespace quarn::app {

inline constexpr const char* kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kBrowserArguments = "--font-render-hinting=none --disable-lcd-text";

// The logger (when asked for), the crash log, the browser arguments and the
// tie of every shell to this process, in that order. A failure to set the
// browser arguments is fatal, as the crash log then records.
void prepare_application_process();

// Points the crash log at "crash.log" in the data folder, created 0700
// when missing; without a data folder there is no crash log.
void install_application_crash_log();

struct Application {
  ManagedStates states;
  std::shared_ptr<client::NodeContext> node;
};

// The five managed states, built in their order, and the node context that
// reaches the daemons with `events` as the way to the page.
Application make_application(client::EventSinkPtr events);

// The command environment over the application's states and the real
// services of the node client and the update check.
CommandEnv application_env(const Application& app);

// Connects the local daemon (starting it when none runs), registers it as
// "local", kept connected from then on, and checks its version on a thread
// of its own; a failure is one line on standard error and the application
// goes on without a daemon.
void connect_local_daemon_at_setup(const Application& app);

// The last window is gone: one Detach per daemon on a thread nobody waits
// for, or, without any daemon, the in-process terminals stopped.
void close_application(const Application& app);

}  // namespace quarn::app
