/*
 * Turns a session's record into pretty-printed JSON and writes it as meta.json, passing a failed
 * folder lookup straight back.
 */
#include "daemon/session_meta.h"

#include "common/atomic_write.h"
#include "common/data_dir.h"
#include "json/json.h"

namespace quarn::daemon {

std::string session_meta_text(const SessionMeta& meta) { return json::write_pretty(meta); }

Status write_session_meta(const SessionMeta& meta) {
  QUARN_TRY_ASSIGN(auto folder, session_dir(meta.uuid));
  return write_atomic(folder / "meta.json", session_meta_text(meta));
}

}  // namespace quarn::daemon
