#pragma once
// Every session the daemon started and has not yet seen end, by UUID.
// The map's lock comes before any lock of a session, never the other way.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "daemon/connection_context.h"
#include "daemon/session.h"

namespace quarn::daemon {

struct UuidHash {
  std::size_t operator()(const UuidBytes& uuid) const noexcept;
};

class SessionRegistry {
 public:
  using Entry = std::pair<UuidBytes, std::shared_ptr<Session>>;
  using Map = std::unordered_map<UuidBytes, std::shared_ptr<Session>, UuidHash>;

  // The map with its lock held, for a caller that must look and insert in
  // one step.
  Guarded<Map>::Locked lock() { return sessions_.lock(); }

  std::shared_ptr<Session> find_session(const UuidBytes& uuid);
  // A copy of the entries, so no session lock is taken under the map's lock.
  std::vector<Entry> snapshot();
  std::size_t count();
  std::size_t count_alive();
  // Removes the entry only when it is this very session, not a newer one
  // started under the same UUID.
  void remove_if_same(const UuidBytes& uuid, const Session& session);
  // Takes every entry out, leaving the map empty.
  std::vector<Entry> drain();
  bool contains(const UuidBytes& uuid);

 private:
  Guarded<Map> sessions_;
};

// Takes this connection out of every session: its sinks and its write role.
void remove_sink_everywhere(SessionRegistry& registry, const ConnectionContext& ctx);

// The sink ids of the connections that watch at least one session.
std::unordered_set<std::uint64_t> watching_connections(SessionRegistry& registry);

}  // namespace quarn::daemon
