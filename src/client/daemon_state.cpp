/*
 * Keeps what the application knows of its daemon connections in separate tables keyed by node id,
 * each behind its own mutex. Lookups hand out copies, so callers work on a client, a status or a
 * failure reason with no table locked. Releasing a replaced client and emitting an event wait
 * until the lock is gone. Reconnect claims and supervision marks share one pair of set helpers:
 * the caller that gets true holds the claim until it is erased.
 */
#include "client/daemon_state.h"

#include <chrono>

namespace quarn::client {

namespace {

// A clock set before 1970 counts as 0, since casting a negative count to unsigned would give a
// huge time.
std::uint64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool same_optional_system(const std::optional<protocol::SystemInfo>& a,
                          const std::optional<protocol::SystemInfo>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_system(*a, *b);
}

// Test and insertion happen under one lock, so of two threads claiming the same node just one gets
// true.
bool insert_once(std::mutex& mutex, std::set<std::string, std::less<>>& set, std::string_view node) {
  std::lock_guard lock(mutex);
  return set.emplace(node).second;
}

void erase_from(std::mutex& mutex, std::set<std::string, std::less<>>& set, std::string_view node) {
  std::lock_guard lock(mutex);
  if (auto it = set.find(node); it != set.end()) set.erase(it);
}

}  // namespace

DaemonClientPtr DaemonState::get_client(std::string_view node) const {
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(node);
  return it == clients_.end() ? nullptr : it->second;
}

std::vector<DaemonClientPtr> DaemonState::all_clients() const {
  std::lock_guard lock(clients_mutex_);
  std::vector<DaemonClientPtr> out;
  out.reserve(clients_.size());
  for (const auto& [node, client] : clients_) out.push_back(client);
  return out;
}

void DaemonState::set_client(std::string_view node, DaemonClientPtr client) {
  DaemonClientPtr released;  // let go after the lock
  // Locals end in reverse order, so this lock, declared second, is released before the old client
  // is.
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(node);
  if (client) {
    if (it == clients_.end()) {
      clients_.emplace(std::string(node), std::move(client));
    } else {
      released = std::exchange(it->second, std::move(client));
    }
  } else if (it != clients_.end()) {
    released = std::move(it->second);
    clients_.erase(it);
  }
}

// Comparing the pointer under the lock means a caller still holding an old client can't remove the
// one that replaced it. Stored entries are never null, so a null `expected` matches nothing.
bool DaemonState::drop_client(std::string_view node, const DaemonClient* expected) {
  DaemonClientPtr released;  // let go after the lock
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(node);
  if (it == clients_.end() || it->second.get() != expected) return false;
  released = std::move(it->second);
  clients_.erase(it);
  return true;
}

NodeState DaemonState::to_state(const std::string& node, const StatusRecord& record) {
  return NodeState{node,           std::string(node_status_name(record.status)),
                   record.lastSeen, record.daemonVersion,
                   record.system,   record.attempt};
}

void DaemonState::set_status(std::string_view node, NodeStatus status, const std::optional<NodeInfo>& info,
                             std::optional<std::uint32_t> attempt, EventSink* events) {
  std::optional<NodeState> published;
  {
    std::lock_guard lock(statuses_mutex_);
    auto it = statuses_.find(node);
    // A new record starts with the incoming status, so a node's first status shows no change
    // below: a first offline without info or attempt is stored but not published.
    if (it == statuses_.end()) it = statuses_.emplace(std::string(node), StatusRecord{status}).first;
    StatusRecord& record = it->second;
    const NodeStatus old_status = record.status;

    bool info_changed = false;
    // Without info the stored version and system stay, so an offline node still shows what it last
    // reported.
    if (info) {
      info_changed = info->daemonVersion != record.daemonVersion ||
                     !same_optional_system(info->system, record.system);
      record.daemonVersion = info->daemonVersion;
      record.system = info->system;
    }
    // Compared before the record is written, or a new attempt would look unchanged. While
    // reconnecting, going from attempt 2 to 3 publishes, and 3 again stays quiet.
    const bool attempt_unchanged = !attempt || record.attempt == attempt;

    record.status = status;
    if (status == NodeStatus::reconnecting) {
      if (attempt) record.attempt = attempt;
    } else {
      record.attempt.reset();
      if (status == NodeStatus::online) record.lastSeen = now_unix_ms();
    }

    const bool quiet =
        status != NodeStatus::online && status == old_status && !info_changed && attempt_unchanged;
    if (!quiet) published = to_state(it->first, record);
  }
  if (published && events) events->emit(kNodeStateEvent, json::write(*published));
}

std::vector<NodeState> DaemonState::node_states() const {
  std::lock_guard lock(statuses_mutex_);
  std::vector<NodeState> out;
  out.reserve(statuses_.size());
  for (const auto& [node, record] : statuses_) out.push_back(to_state(node, record));
  return out;
}

std::optional<NodeStatus> DaemonState::status_of(std::string_view node) const {
  std::lock_guard lock(statuses_mutex_);
  auto it = statuses_.find(node);
  if (it == statuses_.end()) return std::nullopt;
  return it->second.status;
}

bool DaemonState::begin_reconnect(std::string_view node) {
  return insert_once(reconnect_mutex_, reconnecting_, node);
}

void DaemonState::end_reconnect(std::string_view node) { erase_from(reconnect_mutex_, reconnecting_, node); }

bool DaemonState::mark_supervised(std::string_view node) {
  return insert_once(supervised_mutex_, supervised_, node);
}

void DaemonState::unmark_supervised(std::string_view node) {
  erase_from(supervised_mutex_, supervised_, node);
}

bool DaemonState::supervised(std::string_view node) const {
  std::lock_guard lock(supervised_mutex_);
  return supervised_.contains(node);
}

// Just the lookup runs under the table's lock. The caller locks the returned mutex itself, so a
// slow connection to one node doesn't hold up lookups for others.
std::shared_ptr<std::mutex> DaemonState::connect_lock(std::string_view node) {
  std::lock_guard lock(connect_locks_mutex_);
  auto it = connect_locks_.find(node);
  if (it == connect_locks_.end()) {
    it = connect_locks_.emplace(std::string(node), std::make_shared<std::mutex>()).first;
  }
  return it->second;
}

void DaemonState::note_dial_failure(std::string_view node, Clock::time_point ended, std::string reason) {
  std::lock_guard lock(dial_failures_mutex_);
  dial_failures_.insert_or_assign(std::string(node), DialFailure{ended, std::move(reason)});
}

// An old failure is ruled out by its time, not by removal. With `asked` at 10 s, a failure that
// ended at 12 s is returned and one from 9 s isn't.
std::optional<std::string> DaemonState::dial_failed_since(std::string_view node, Clock::time_point asked) const {
  std::lock_guard lock(dial_failures_mutex_);
  auto it = dial_failures_.find(node);
  if (it == dial_failures_.end() || it->second.ended < asked) return std::nullopt;
  return it->second.reason;
}

}  // namespace quarn::client
