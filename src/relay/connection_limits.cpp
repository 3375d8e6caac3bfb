/*
 * Keeps the relay's connection counts, in total and per source. A connection enters as pending
 * through admit, moves to the logged-in count through log_in, and leaves through closed or by
 * eviction. The entries, the pending set and the per-source counts change together under one
 * mutex.
 */
#include "relay/connection_limits.h"

#include <asio/ip/address_v6.hpp>

namespace quarn::relay {

std::string source_of(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  auto v6 = address.to_v6();
  // Mapped addresses share their first eight bytes, so without unwrapping them all IPv4 clients
  // would count as one /64 source.
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionLimits::Admission ConnectionLimits::admit(Id id, const std::string& source) {
  std::lock_guard lock(mutex_);
  Admission answer;
  Counts& counts = sources_[source];
  if (counts.pending >= settings_.pending_per_source ||
      (entries_.size() >= settings_.total && pending_.empty())) {
    // The lookup above creates a row for a new source; a refusal removes it again, so refused
    // sources leave nothing behind.
    if (counts.pending == 0 && counts.logged_in == 0) sources_.erase(source);
    return answer;
  }
  // A full house makes the oldest pending connection give way; so does a
  // full set of pending places.
  if (entries_.size() >= settings_.total || pending_.size() >= settings_.pending) {
    Id oldest = *pending_.begin();
    answer.evicted = oldest;
    forget(entries_.find(oldest));
  }
  Counts& now = sources_[source];  // the eviction may have erased it
  ++now.pending;
  entries_.emplace(id, Entry{source, false});
  pending_.insert(id);
  answer.admitted = true;
  return answer;
}

bool ConnectionLimits::log_in(Id id) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end() || entry->second.logged_in) return false;
  Counts& counts = sources_[entry->second.source];
  // Tested before any count changes, so a refusal leaves the connection pending.
  if (counts.logged_in >= settings_.logged_in_per_source) return false;
  --counts.pending;
  ++counts.logged_in;
  entry->second.logged_in = true;
  pending_.erase(id);
  return true;
}

void ConnectionLimits::closed(Id id) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry != entries_.end()) forget(entry);
}

// The caller already holds mutex_, which is not recursive, so this must not lock it. The iterator
// is invalid afterwards.
void ConnectionLimits::forget(std::map<Id, Entry>::iterator entry) {
  auto source = sources_.find(entry->second.source);
  if (entry->second.logged_in) {
    --source->second.logged_in;
  } else {
    --source->second.pending;
    pending_.erase(entry->first);
  }
  if (source->second.pending == 0 && source->second.logged_in == 0) sources_.erase(source);
  // Erased last, because the steps above still read the entry's source, state and id.
  entries_.erase(entry);
}

std::size_t ConnectionLimits::connections() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t ConnectionLimits::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace quarn::relay
