/*
 * Keeps the map from UUID to shared session, with each method holding the map's lock just for its
 * own lookup, copy or erase. What comes back is a shared pointer or a copy, so a session stays
 * usable after its entry has gone. The two free functions walk a snapshot and so take session
 * locks with the map unlocked.
 */
#include "daemon/session_registry.h"

#include <cstring>

#include "daemon/session_delivery.h"

namespace quarn::daemon {

std::size_t UuidHash::operator()(const UuidBytes& uuid) const noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, uuid.data(), 8);
  std::memcpy(&b, uuid.data() + 8, 8);
  // The multiplier keeps the halves from cancelling: with a plain XOR, every UUID with two equal
  // halves would hash to 0.
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

std::shared_ptr<Session> SessionRegistry::find_session(const UuidBytes& uuid) {
  return sessions_.with([&](Map& sessions) -> std::shared_ptr<Session> {
    auto it = sessions.find(uuid);
    return it == sessions.end() ? nullptr : it->second;
  });
}

std::vector<SessionRegistry::Entry> SessionRegistry::snapshot() {
  return sessions_.with([](Map& sessions) { return std::vector<Entry>(sessions.begin(), sessions.end()); });
}

std::size_t SessionRegistry::count() {
  return sessions_.with([](Map& sessions) { return sessions.size(); });
}

// Can be lower than count(): on_session_exit marks a session dead before it removes the entry.
std::size_t SessionRegistry::count_alive() {
  return sessions_.with([](Map& sessions) {
    std::size_t live = 0;
    for (auto& [uuid, session] : sessions) live += session->is_alive() ? 1 : 0;
    return live;
  });
}

void SessionRegistry::remove_if_same(const UuidBytes& uuid, const Session& session) {
  sessions_.with([&](Map& sessions) {
    auto it = sessions.find(uuid);
    if (it != sessions.end() && it->second.get() == &session) sessions.erase(it);
  });
}

std::vector<SessionRegistry::Entry> SessionRegistry::drain() {
  return sessions_.with([](Map& sessions) {
    // Copied before the clear, so `out` keeps the sessions alive and none is destroyed under the
    // map's lock.
    std::vector<Entry> out(sessions.begin(), sessions.end());
    sessions.clear();
    return out;
  });
}

bool SessionRegistry::contains(const UuidBytes& uuid) {
  return sessions_.with([&](Map& sessions) { return sessions.count(uuid) != 0; });
}

void remove_sink_everywhere(SessionRegistry& registry, const ConnectionContext& ctx) {
  for (auto& [uuid, session] : registry.snapshot()) {
    remove_sinks_of(*session, ctx.sink_id);
    release_writer(*session, uuid, ctx.sink_id);
  }
}

std::unordered_set<std::uint64_t> watching_connections(SessionRegistry& registry) {
  std::unordered_set<std::uint64_t> watching;
  for (auto& [uuid, session] : registry.snapshot()) {
    session->sinks.with([&](std::vector<ClientSink>& sinks) {
      for (const auto& sink : sinks) watching.insert(sink.sink_id);
    });
  }
  return watching;
}

}  // namespace quarn::daemon
