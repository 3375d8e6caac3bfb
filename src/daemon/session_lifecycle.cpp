#include "daemon/session_lifecycle.h"

#include <chrono>
#include <thread>

#include "common/data_dir.h"
#include "daemon/replies.h"
#include "daemon/uuid_parse.h"
#include "platform/process_lifetime.h"
#include "platform/thread.h"
#include "protocol/binary_bodies.h"

namespace quarn::daemon {

namespace {

// The exit code once the output has ended. The shell normally has gone by
// then; polling instead of a blocking wait keeps the child lock free for a
// Kill that may still have to end it.
int collect_exit_code(Session& session) {
  for (;;) {
    auto code = session.child.with([](platform::PtyChild& child) -> std::optional<int> {
      auto polled = child.try_wait();
      if (!polled.ok()) return 0;
      if (polled->has_value()) return clamp_exit_code(**polled);
      return std::nullopt;
    });
    if (code) return *code;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void pty_reader_loop(SessionRegistry& registry, const UuidBytes& uuid, const std::shared_ptr<Session>& session,
                     platform::PtyReader& reader) {
  std::vector<char> buffer(protocol::MAX_PTY_OUTPUT);
  for (;;) {
    auto got = reader.read(buffer);
    if (!got.ok() || *got == 0) break;
    std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got);
    auto frame = session_data_frame(protocol::FrameTag::PtyOutput, uuid, chunk);
    // Append and broadcast under one ring lock: an Attach sees each chunk
    // either in its replay or live, never both and never neither.
    session->ring.with([&](OutputRing& ring) {
      ring_append(ring, chunk);
      session_broadcast(*session, frame);
    });
  }
  int code = collect_exit_code(*session);
  platform::unregister_process_group(session->child_pid());
  on_session_exit(registry, uuid, *session, code);
}

}  // namespace

ReaderGate::~ReaderGate() {
  if (!decided_) go_.set_value(false);
}

void ReaderGate::start() {
  if (decided_) return;
  decided_ = true;
  go_.set_value(true);
}

Result<ReaderGate> prepare_reader(std::shared_ptr<SessionRegistry> registry, const UuidBytes& uuid,
                                  std::shared_ptr<Session> session, platform::PtyReader reader) {
  std::promise<bool> go;
  struct Held {
    std::future<bool> started;
    platform::PtyReader reader;
  };
  // The thread body must be copyable; what it owns alone travels behind one pointer.
  auto held = std::make_shared<Held>(Held{go.get_future(), std::move(reader)});
  auto thread = platform::start_thread("", "session " + uuid_text(uuid), [registry, uuid, session, held] {
    if (!held->started.get()) return;
    pty_reader_loop(*registry, uuid, session, held->reader);
  });
  if (!thread.ok()) return fail(thread.error());
  thread->detach();
  return ReaderGate(std::move(go));
}

void on_session_exit(SessionRegistry& registry, const UuidBytes& uuid, Session& session, int code) {
  session.set_dead();
  if (!session.exit_reported.exchange(true)) session_broadcast(session, exited_frame(uuid, code));
  registry.remove_if_same(uuid, session);
  remove_meta_dir(registry, uuid, session);
}

void remove_meta_dir(SessionRegistry& registry, const UuidBytes& uuid, Session& session) {
  if (!session.meta_dir || registry.contains(uuid)) return;
  remove_session_dir(*session.meta_dir);
}

}  // namespace quarn::daemon
