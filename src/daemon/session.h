#pragma once
// One shell the daemon started, with the connections that watch it and the one
// that may type into it.
//
// Each part of a session that threads share is Guarded, so it is reached only
// under its own lock. Lock order: ring, then sinks, then a connection's
// output; the others stand alone. No lock is held across a wait: the ring
// lock covers an append and the handing of it to every live sink, which
// never waits (session_delivery.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "daemon/connection_context.h"
#include "daemon/frame_run.h"
#include "daemon/output_ring.h"
#include "platform/pty.h"
#include "platform/pty_input.h"
#include "protocol/binary_bodies.h"
#include "protocol/out_frame.h"

namespace quarn::daemon {

using protocol::UuidBytes;

// One connection watching a session, and where it stands in the output.
struct ClientSink {
  enum class Pace {
    live,    // takes the output as it is read
    behind,  // its connection had no room: sent the rest from the ring as room comes
    held,    // an Attach is answering: nothing until its reply is queued
  };
  std::shared_ptr<ConnectionOutput> output;
  std::uint64_t sink_id = 0;
  Pace pace = Pace::live;
  // Every byte of output before this offset has been queued to it.
  std::uint64_t next = 0;
  // An Attach's replay still to send, ahead of everything after it.
  std::vector<std::uint8_t> replay;
  std::size_t replay_sent = 0;
  // Events that could not go at once, sent once it has caught up.
  std::optional<protocol::OutFrame> writer_event;
  std::optional<protocol::OutFrame> exit_event;
};

struct Session : std::enable_shared_from_this<Session> {
  Session(platform::PtyMaster master_side, platform::PtyInput input_side, platform::PtyChild child_process,
          std::uint64_t ring_bytes);

  // As Spawn gave them.
  std::string kind;
  std::optional<std::string> cwd;
  std::optional<std::string> exec_cmd;
  std::optional<std::string> quarn_id;
  std::optional<std::string> wing_id;
  std::optional<std::uint32_t> shell_pid;
  std::int64_t spawned_at = 0;
  // The folder name meta.json was written under, if it was.
  std::optional<std::string> meta_dir;
  // Its UUID and the daemon's epoch, for what it tells its sinks itself.
  UuidBytes uuid{};
  std::shared_ptr<const std::string> epoch = std::make_shared<const std::string>();

  Guarded<platform::PtyMaster> master;
  // Never waits; safe from any thread.
  platform::PtyInput input;
  Guarded<platform::PtyChild> child;
  Guarded<OutputRing> ring;
  Guarded<std::vector<ClientSink>> sinks;

  // The connection that may type, and the device it speaks for.
  struct WriterRole {
    std::optional<std::uint64_t> sink;
    std::optional<WriterIdentity> identity;
  };
  Guarded<WriterRole> writer;

  Guarded<bool> alive{true};
  std::atomic<bool> exit_reported{false};

  bool is_alive();
  void set_dead();
  int child_pid();
  // Whether the shell has ended, without waiting; the exit code when it has.
  std::optional<int> poll_exit();
};

// The write role. Each broadcasts WriterChanged after its locks are released.
bool claim_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id,
                  const std::optional<WriterIdentity>& identity);
void take_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id,
                 const std::optional<WriterIdentity>& identity);
bool release_writer(Session& session, const UuidBytes& uuid, std::uint64_t sink_id);
void broadcast_writer_changed(Session& session, const UuidBytes& uuid, std::optional<std::uint64_t> writer);

// Exit codes beyond the signed 32-bit range read as -1.
int clamp_exit_code(long long code);

}  // namespace quarn::daemon
