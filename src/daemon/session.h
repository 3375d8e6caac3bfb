#pragma once
// One shell the daemon started, with the connections that watch it and the one
// that may type into it.
//
// Each part of a session that threads share is Guarded, so it is reached only
// under its own lock. Lock order: ring, then sinks; the others stand alone. The ring lock is held across an append and its
// broadcast, and across an Attach's read of the ring and the queuing of its
// reply, so replay and live output meet exactly at the replay's end.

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

struct ClientSink {
  std::shared_ptr<ConnectionOutput> output;
  std::uint64_t sink_id = 0;
};


struct Session {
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

// Queues one frame to every sink of the session. A sink whose connection has
// closed is dropped; one whose queue stays full for LAG_PATIENCE is cut and
// dropped. Waits only for such a lagging connection.
void session_broadcast(Session& session, const protocol::OutFrame& frame);
// The same for a run of output frames, sent whole to each sink.
void session_broadcast(Session& session, const std::shared_ptr<const FrameRun>& run);


// Adds this connection as a sink unless it already is one.
void add_sink(Session& session, const ConnectionContext& ctx);
void remove_sinks_of(Session& session, std::uint64_t sink_id);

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
