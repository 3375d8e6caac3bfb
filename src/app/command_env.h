#pragma once
// What every command body reaches: the managed states the start-up
// registered (a missing one is answered with the state text), and the
// services of other layers, passed in so a harness can run the dispatcher
// without a window, a daemon or a network. The states and services are
// only named here: a body includes the headers of those it uses, so a
// change to one layer rebuilds only the commands that reach it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/channel_ref.h"
#include "app/command_call.h"

namespace quarn::platform {
class ThreadSet;
}
namespace quarn::config {
class ConfigManager;
}
namespace quarn::client {
class DaemonState;
class DaemonClient;
class EventSink;
class ByteChannel;
using DaemonClientPtr = std::shared_ptr<DaemonClient>;
using EventSinkPtr = std::shared_ptr<EventSink>;
using ByteChannelPtr = std::shared_ptr<ByteChannel>;
}  // namespace quarn::client
namespace quarn::app::terminals {
class OutputCredits;
}

namespace quarn::app {

class TaskRuntime;
class TerminalManager;
class SysMonitor;
class QuarnProcessMonitor;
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
  // Makes the credits and the spawn threads' owner, whose types only the
  // source file needs whole.
  CommandEnv();

  ManagedStates states;
  // The runtime of the asynchronous commands; none: the shared one.
  TaskRuntime* runtime = nullptr;
  // The client of a configured remote node, connected on the spot when
  // needed; the text a terminal shows when there is no usable client.
  std::function<Result<client::DaemonClientPtr>(std::string_view node)> resolve_remote;
  // The local daemon's client for a command that needs one (a spawn, a
  // file command), connected again on the spot once its connection was
  // lost; none: the registered one.
  std::function<client::DaemonClientPtr()> resolve_local;
  DaemonBodies daemon;
  // The application's events to the page (spawn outcomes, terminal ends).
  client::EventSinkPtr events;
  // The page's byte channel behind the number it handed over; unset where
  // no page runs.
  std::function<client::ByteChannelPtr(ChannelRef)> open_channel;
  // What the page has parsed of each terminal binding's output.
  std::shared_ptr<terminals::OutputCredits> output_credits;
  // The owner of the "quarn-pty-spawn" threads, joined at the end.
  std::shared_ptr<platform::ThreadSet> spawn_threads;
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
