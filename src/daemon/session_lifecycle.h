#pragma once
// The life of a session after its shell started: the reader thread that moves
// output into the ring and to every sink, and the single end of a session.

#include <future>
#include <memory>

#include "base/result.h"
#include "daemon/session_registry.h"

namespace quarn::daemon {

// A reader thread that has been started but waits until `start` is called, so
// a Spawn can register everything before the first output or exit is seen,
// and can still give up cleanly when the thread cannot be made.
class ReaderGate {
 public:
  explicit ReaderGate(std::promise<bool> go) : go_(std::move(go)) {}
  ReaderGate(ReaderGate&& other) noexcept : go_(std::move(other.go_)), decided_(other.decided_) {
    other.decided_ = true;
  }
  ReaderGate& operator=(ReaderGate&&) = delete;
  // A gate never started lets its thread end without reading.
  ~ReaderGate();
  void start();

 private:
  std::promise<bool> go_;
  bool decided_ = false;
};

Result<ReaderGate> prepare_reader(std::shared_ptr<SessionRegistry> registry, const UuidBytes& uuid,
                                  std::shared_ptr<Session> session, platform::PtyReader reader);

// Marks the session ended, sends Exited once, forgets it (unless a newer
// session took its UUID) and removes its folder. Safe to call more than once.
void on_session_exit(SessionRegistry& registry, const UuidBytes& uuid, Session& session, int code);

// The session's folder, removed by the name it was created under, and only
// while no newer session holds the UUID.
void remove_meta_dir(SessionRegistry& registry, const UuidBytes& uuid, Session& session);

}  // namespace quarn::daemon
