#pragma once
// meta.json: what the daemon records about each session it started, in the
// session's folder under the data folder.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/record.h"

namespace quarn::daemon {

struct SessionMeta {
  std::string uuid;  // as the Spawn request gave it
  std::string kind;
  std::optional<std::string> cwd;       // as requested, before resolution
  std::optional<std::string> exec_cmd;  // as requested
  std::optional<std::uint32_t> shell_pid;
  std::int64_t spawned_at = 0;  // ms since the Unix epoch
  std::optional<std::string> quarn_id;
  std::optional<std::string> wing_id;

  // cwd, execCmd and shellPid are written as null when absent; the two ids
  // are left out.
  static constexpr auto json_record() {
    return json::record("SessionMeta", json::field("uuid", &SessionMeta::uuid),
                        json::field("kind", &SessionMeta::kind), json::field("cwd", &SessionMeta::cwd),
                        json::field("execCmd", &SessionMeta::exec_cmd),
                        json::field("shellPid", &SessionMeta::shell_pid),
                        json::field("spawnedAt", &SessionMeta::spawned_at),
                        json::field("quarnId", &SessionMeta::quarn_id, json::skip_if_absent),
                        json::field("wingId", &SessionMeta::wing_id, json::skip_if_absent));
  }
};

// The file's text: two-space indent, no line break after the closing brace.
std::string session_meta_text(const SessionMeta& meta);

// Writes meta.json into the folder of the session named by meta.uuid; errors
// are those of session_dir and write_atomic, unchanged.
Status write_session_meta(const SessionMeta& meta);

}  // namespace quarn::daemon
