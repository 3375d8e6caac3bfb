#pragma once
// Giving a terminal feather its shell: attach to the live daemon session of
// its UUID, spawn one, or, without a daemon for this machine, start the shell
// in process. The command only starts the worker; the outcome reaches the
// page as one "pty:spawn_result" event carrying the caller's token.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pty/pty_ref.h"
#include "app/terminals/terminal_services.h"
#include "base/result.h"
#include "client/front_end.h"
#include "json/json.h"

namespace quarn::app::terminals {

inline constexpr std::string_view kSpawnResultEvent = "pty:spawn_result";
inline constexpr const char* kNeedsFeatherUuid = "remote feather requires a feather uuid";
inline constexpr const char* kInvalidFeatherUuid = "invalid feather uuid";

struct PtySpawnArgs {
  std::optional<std::string> cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  client::ByteChannelPtr onData;
  std::uint32_t onDataChannel = 0;  // its number, under which the page reports what it parsed
  std::optional<std::string> uuid;
  std::optional<std::string> kind;
  std::optional<std::string> execCmd;
  std::optional<std::string> sshUser;
  std::optional<std::string> sshHost;
  std::optional<std::int64_t> sinceOffset;
  std::optional<std::string> quarnId;
  std::optional<std::string> wingId;
  std::optional<std::uint64_t> ringBytes;
  std::optional<std::string> nodeId;
  std::string spawnToken;
};

struct PtySpawned {
  PtyRef id;
  std::optional<std::uint32_t> pid;
  bool reused = false;
  std::optional<std::string> epoch;
  bool reset = false;
  std::uint64_t droppedBytes = 0;
  std::uint64_t fromOffset = 0;
  bool operator==(const PtySpawned&) const = default;
};
void json_write(json::Writer& writer, const PtySpawned& spawned);

struct SpawnResult {
  std::string token;
  std::optional<PtySpawned> spawned;
  std::optional<std::string> error;
  static constexpr auto json_record() {
    return json::record("SpawnResult", json::field("token", &SpawnResult::token),
                        json::field("spawned", &SpawnResult::spawned), json::field("error", &SpawnResult::error));
  }
};

// Starts the "quarn-pty-spawn" worker, a thread of the services' spawn
// threads, and returns at once; fails with "spawn pty thread: {}" when no
// thread can be had, and then no event follows.
Status pty_spawn(TerminalServices services, PtySpawnArgs args);

// The spawn procedure itself, on the calling thread.
Result<PtySpawned> spawn_terminal(TerminalServices& services, const PtySpawnArgs& args);

// Emits the outcome as "pty:spawn_result"; a failed emission is ignored.
void emit_spawn_result(client::EventSink* events, const std::string& token, Result<PtySpawned> outcome);

}  // namespace quarn::app::terminals
