#pragma once
// What every command body reaches: the managed states the start-up
// registered (a missing one is answered with the state text), and the
// services of other layers, passed in so a harness can run the dispatcher
// without a window, a daemon or a network.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/arg_reader.h"
#include "app/command_call.h"
#include "app/pty/terminal_states.h"
#include "app/terminals/output_credits.h"
#include "client/daemon_state.h"
#include "client/front_end.h"
#include "config/config_manager.h"
#include "platform/thread_set.h"

namespace quarn::app {

class TaskRuntime;
struct WebViewCall;

struct ManagedStates {
  std::shared_ptr<TerminalManager> terminals;         // key `manager` of the terminal commands
  std::shared_ptr<SysMonitor> sys_monitor;            // key `monitor` of pty_stats
  std::shared_ptr<QuarnProcessMonitor> app_monitor;   // key `monitor` of quarn_stats
  std::shared_ptr<config::ConfigManager> config;      // `manager` of config commands, `config`
  std::shared_ptr<client::DaemonState> daemon;        // key `daemon`
};

// The bodies of the daemon commands that belong to the node client; each
// answers compact JSON or the failure text.
struct DaemonBodies {
  std::function<std::string()> status;
  std::function<std::string()> version_info;
  std::function<Result<std::string>()> restart;
  std::function<Result<std::string>()> sessions;
  std::function<Result<std::string>(std::optional<std::string_view> node)> peers;
};

struct CommandEnv {
  ManagedStates states;
  // The runtime of the asynchronous commands; none: the shared one.
  TaskRuntime* runtime = nullptr;
  // The client of a configured remote node, connected on the spot when
  // needed; none when there is no usable client.
  std::function<client::DaemonClientPtr(std::string_view node)> resolve_remote;
  DaemonBodies daemon;
  // The application's events to the page (spawn outcomes, terminal ends).
  client::EventSinkPtr events;
  // The page's byte channel behind the number it handed over; unset where
  // no page runs.
  std::function<client::ByteChannelPtr(ChannelRef)> open_channel;
  // What the page has parsed of each terminal binding's output.
  std::shared_ptr<terminals::OutputCredits> output_credits = std::make_shared<terminals::OutputCredits>();
  // The owner of the "quarn-pty-spawn" threads, joined at the end.
  std::shared_ptr<platform::ThreadSet> spawn_threads = std::make_shared<platform::ThreadSet>("pty_spawn");
  // This device's id: the public half of its identity key in hexadecimal.
  std::function<Result<std::string>()> device_id;
  // The blocking update check, answering its record as compact JSON.
  std::function<Result<std::string>()> update_check;
  // The bodies the window shell owns (the web panes), given the arguments
  // decoded; on any thread.
  std::function<void(const WebViewCall&, AnswerSink)> shell_body;

  TaskRuntime& tasks() const;
};

}  // namespace quarn::app
