#pragma once
// What the terminal command bodies reach: the in-process terminals, the
// registry of daemon clients, the application's event sink, and the ways to
// a configured remote node's client and to the local daemon's once it was
// lost (which only a spawn uses).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/pty/terminal_manager.h"
#include "app/terminals/output_credits.h"
#include "base/result.h"
#include "client/daemon_state.h"
#include "client/front_end.h"
#include "platform/thread_set.h"

namespace quarn::app::terminals {

struct TerminalServices {
  std::shared_ptr<TerminalManager> manager;
  std::shared_ptr<client::DaemonState> daemon;
  client::EventSinkPtr events;
  // What the page has parsed of each binding's output; none: no bound.
  std::shared_ptr<OutputCredits> credits;
  // The client of a configured remote node, connected on the spot when
  // needed; the text a terminal shows when no usable client can be had.
  std::function<Result<client::DaemonClientPtr>(std::string_view node)> resolve_remote;
  // The owner of the spawn threads, which joins them at the application's
  // end; without one no spawn starts.
  std::shared_ptr<platform::ThreadSet> spawn_threads;
  // The local daemon's client for a spawn, connected again on the spot
  // once its connection was lost; none: the registered one.
  std::function<client::DaemonClientPtr()> resolve_local;
};

// An absent node id names this machine's daemon.
inline std::string_view node_or_local(const std::optional<std::string>& node) {
  return node ? std::string_view(*node) : client::kLocalNodeId;
}

}  // namespace quarn::app::terminals
