#pragma once
// The application's registry of daemon connections, one per node id ("local"
// for this machine's daemon): the live client, the status record, and the
// bookkeeping that keeps connection attempts, reconnect loops and supervisors
// single per node. Every operation locks exactly one table, and only for its
// own access, so no order among the tables exists.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/daemon_client.h"
#include "client/front_end.h"
#include "client/node_status.h"

namespace quarn::client {

inline constexpr std::string_view kLocalNodeId = "local";

class DaemonState {
 public:
  DaemonClientPtr get_client(std::string_view node) const;
  std::vector<DaemonClientPtr> all_clients() const;
  // A client inserts or replaces the node's entry; none removes it.
  void set_client(std::string_view node, DaemonClientPtr client);
  // Removes the node's entry only while it still holds `expected`; true
  // when it did.
  bool drop_client(std::string_view node, const DaemonClient* expected);

  // Updates the node's record and publishes it as `node:state` on `events`
  // when the change is visible: always for online, otherwise when the
  // status, the node's information or the attempt moved.
  void set_status(std::string_view node, NodeStatus status, const std::optional<NodeInfo>& info,
                  std::optional<std::uint32_t> attempt, EventSink* events);
  std::vector<NodeState> node_states() const;
  // The node's status; none before its first.
  std::optional<NodeStatus> status_of(std::string_view node) const;

  // True when the claim or mark was not held before.
  bool begin_reconnect(std::string_view node);
  void end_reconnect(std::string_view node);
  bool mark_supervised(std::string_view node);
  void unmark_supervised(std::string_view node);
  bool supervised(std::string_view node) const;

  // Serialises a node's first connection; every caller of one id gets the
  // same mutex, which is never removed.
  std::shared_ptr<std::mutex> connect_lock(std::string_view node);

  // When the node's last failed first connection ended, and why, so that
  // the calls already waiting for it then share its failure instead of each
  // dialling again in turn (a dial may take its whole time limit).
  using Clock = std::chrono::steady_clock;
  void note_dial_failure(std::string_view node, Clock::time_point ended, std::string reason);
  // The reason of a first connection of the node that failed at or after
  // `asked`; none when none did.
  std::optional<std::string> dial_failed_since(std::string_view node, Clock::time_point asked) const;

 private:
  struct StatusRecord {
    NodeStatus status = NodeStatus::offline;
    std::optional<std::uint64_t> lastSeen;
    std::optional<std::string> daemonVersion;
    std::optional<protocol::SystemInfo> system;
    std::optional<std::uint32_t> attempt;
  };
  static NodeState to_state(const std::string& node, const StatusRecord& record);

  mutable std::mutex clients_mutex_;
  std::map<std::string, DaemonClientPtr, std::less<>> clients_;
  mutable std::mutex statuses_mutex_;
  std::map<std::string, StatusRecord, std::less<>> statuses_;
  std::mutex reconnect_mutex_;
  std::set<std::string, std::less<>> reconnecting_;
  mutable std::mutex supervised_mutex_;
  std::set<std::string, std::less<>> supervised_;
  std::mutex connect_locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> connect_locks_;
  mutable std::mutex dial_failures_mutex_;
  struct DialFailure {
    Clock::time_point ended;
    std::string reason;
  };
  std::map<std::string, DialFailure, std::less<>> dial_failures_;
};

}  // namespace quarn::client
