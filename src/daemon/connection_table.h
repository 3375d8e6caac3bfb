#pragma once
// The connections the local daemon serves, at most a bound of them. A new
// connection is never the one turned away: at the bound the connection
// idle longest gives way to it, one that watches no session before one
// that does, and among them the one whose last request is oldest.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace quarn::daemon {

class ConnectionTable {
 public:
  // Which connections watch a session (have a sink in one).
  using Watching = std::unordered_set<std::uint64_t>;

  explicit ConnectionTable(std::size_t bound) : bound_(bound) {}

  // Whether one more connection would pass the bound.
  bool full() const;
  // Takes the connection `sink_id`, whose `cut` ends its transport. At the
  // bound the connection that gives way is cut (outside the table's lock)
  // and no longer counts; it leaves once its thread has ended.
  void admit(std::uint64_t sink_id, std::function<void()> cut, const Watching& watching);
  // A request came on this connection.
  void heard(std::uint64_t sink_id);
  // Its thread has ended.
  void leave(std::uint64_t sink_id);
  // The connections that count against the bound.
  std::size_t served() const;

 private:
  struct Entry {
    // When it was admitted or last heard, in the order of all such events,
    // so two connections never tie.
    std::uint64_t last_heard = 0;
    std::function<void()> cut;
    bool cut_off = false;
  };

  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::size_t served_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace quarn::daemon
