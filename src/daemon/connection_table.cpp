/*
 * Keeps the count of served connections within the bound by choosing one to cut when another is
 * admitted. A cut connection stops counting at once but keeps its entry until its own thread calls
 * leave().
 */
#include "daemon/connection_table.h"

#include <tuple>

namespace quarn::daemon {

bool ConnectionTable::full() const {
  std::lock_guard lock(mutex_);
  return served_ >= bound_;
}

void ConnectionTable::admit(std::uint64_t sink_id, std::function<void()> cut, const Watching& watching) {
  std::function<void()> give_way;
  {
    std::lock_guard lock(mutex_);
    if (served_ >= bound_) {
      auto idlest = entries_.end();
      // Tuples compare left to right and false sorts before true. If A watches a session and was
      // last heard at 3, and B watches none and was last heard at 7, B gives way.
      auto rank = [&](const auto& it) { return std::make_tuple(watching.contains(it->first), it->second.last_heard); };
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.cut_off) continue;
        if (idlest == entries_.end() || rank(it) < rank(idlest)) idlest = it;
      }
      if (idlest != entries_.end()) {
        // The mark keeps this entry out of later choices and stops leave() from lowering served_ a
        // second time.
        idlest->second.cut_off = true;
        give_way = std::move(idlest->second.cut);
        --served_;
      }
    }
    entries_[sink_id] = Entry{++clock_, std::move(cut)};
    ++served_;
  }
  // Cutting never waits: it ends the transport, and that connection's own
  // thread sees its end.
  if (give_way) give_way();
}

void ConnectionTable::heard(std::uint64_t sink_id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(sink_id); it != entries_.end()) it->second.last_heard = ++clock_;
}

void ConnectionTable::leave(std::uint64_t sink_id) {
  // Declared before the lock, so what it holds goes after the lock is freed.
  std::function<void()> cut;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(sink_id);
  if (it == entries_.end()) return;
  if (!it->second.cut_off) --served_;
  cut = std::move(it->second.cut);
  entries_.erase(it);
}

std::size_t ConnectionTable::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

}  // namespace quarn::daemon
