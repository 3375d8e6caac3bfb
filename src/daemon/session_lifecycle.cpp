#include "daemon/session_lifecycle.h"

#include <chrono>
#include <thread>

#include "common/data_dir.h"
#include "daemon/replies.h"
#include "daemon/session_delivery.h"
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

// A busy shell's output leaves in runs of frames: a read that came back
// large is followed by another that does not wait, until one finds nothing
// or the run is full. A lone small read (an echoed key) goes out at once.
constexpr std::size_t kRunFrames = 16;
constexpr std::size_t kRunsKept = 8;
constexpr std::size_t kReadOn = 512;
// A shell silent this long has its reader give back the runs' pages, so an
// idle session keeps little more than its ring. The wait then has no end:
// an idle session costs no wake-ups either.
constexpr auto kQuietLimit = std::chrono::milliseconds(1000);

// The size of the next read (0 at the end of the output or on an error), or
// nothing when the shell stayed silent for kQuietLimit; a reader that has
// already gone quiet waits without limit.
std::optional<std::size_t> next_read(platform::PtyReader& reader, std::span<char> room, bool quiet) {
  if (quiet) {
    auto got = reader.read(room);
    return got.ok() ? *got : 0;
  }
  auto got = reader.read_within(room, kQuietLimit);
  if (!got.ok()) return 0;
  return *got;
}

// Appends and hands on under one ring lock: an Attach sees each chunk
// either in its replay or after it, never both and never neither. Nothing
// here waits for a connection.
void publish_run(Session& session, const std::shared_ptr<const FrameRun>& run) {
  session.ring.with([&](OutputRing& ring) {
    const std::uint64_t from = ring.total_written();
    for (std::size_t i = 0; i < run->frames(); ++i) ring_append(ring, run->data(i));
    deliver_output(session, run, from, ring.total_written());
  });
}

void pty_reader_loop(SessionRegistry& registry, const UuidBytes& uuid, const std::shared_ptr<Session>& session,
                     platform::PtyReader& reader) {
  FrameRunPool pool(uuid, kRunFrames, kRunsKept);
  // Without it every run holds one read.
  const bool read_on = reader.set_nonblocking().ok();
  bool quiet = false;
  for (bool ended = false; !ended;) {
    std::shared_ptr<FrameRun> run = pool.take();
    auto got = next_read(reader, run->room(), quiet);
    if (!got) {
      // Every free run goes, this one too; the next is fresh, and nothing of
      // it is resident until output reaches it.
      run.reset();
      pool.release_free();
      quiet = true;
      continue;
    }
    quiet = false;
    if (*got == 0) break;
    run->commit(*got);
    for (std::size_t last = *got; read_on && last >= kReadOn && !run->full();) {
      auto more = reader.read_now(run->room());
      if (!more.ok() || (more->has_value() && **more == 0)) ended = true;
      if (ended || !more->has_value()) break;
      last = **more;
      run->commit(last);
    }
    publish_run(*session, run);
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
  if (!session.exit_reported.exchange(true)) broadcast_event(session, exited_frame(uuid, code), SessionEvent::exit);
  registry.remove_if_same(uuid, session);
  remove_meta_dir(registry, uuid, session);
}

void remove_meta_dir(SessionRegistry& registry, const UuidBytes& uuid, Session& session) {
  if (!session.meta_dir || registry.contains(uuid)) return;
  remove_session_dir(*session.meta_dir);
}

}  // namespace quarn::daemon
