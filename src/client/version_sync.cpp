/*
 * Compares the running daemon's version with the required one and, on a mismatch, hands the work
 * to a detached thread. That thread counts live sessions first: with at least one it only marks
 * the node and reports, with none it restarts the daemon and judges the new connection. Nothing
 * waits for the thread, so its outcome shows only in the shared node state and the reported lines.
 */
#include "client/version_sync.h"

#include <cstdio>

#include "client/daemon_commands.h"
#include "client/daemon_versions.h"
#include "platform/thread.h"

namespace quarn::client {

namespace {

// The form "Some(\"0.1.13\")" or "None" that the consent line shows.
std::string optional_debug_text(const std::optional<std::string>& version) {
  if (!version) return "None";
  std::string text = "Some(\"";
  for (char c : *version) {
    // Unsigned, so bytes from 0x80 up are not taken for control characters and UTF-8 text passes
    // through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      // Control characters never reach the terminal that shows the line.
      char escaped[12];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text + "\")";
}

}  // namespace

Result<bool> start_version_check(const NodeContext& context, DaemonClientPtr local) {
  if (!local || daemon_version_matches(local->daemon_version())) return false;
  // The lambda holds its own copy of the context and its own client pointer, because the detached
  // thread can outlive this call and its arguments.
  auto thread = platform::start_thread("", "application start-up (detached)",
                                       [context, local = std::move(local)] { version_sync_thread(context, local); });
  if (!thread) return fail(std::move(thread).error());
  thread->detach();
  return true;
}

void version_sync_thread(const NodeContext& context, const DaemonClientPtr& local) {
  DaemonState& state = *context.state;
  const std::uint64_t live = live_session_count(*local);
  if (live > 0) {
    state.set_status(kLocalNodeId, NodeStatus::versionMismatch, std::nullopt, std::nullopt, context.events.get());
    report_line(context, "quarnd: daemon version " + optional_debug_text(local->daemon_version()) +
                             " != required " + std::string(kRequiredDaemonVersion) + " (" + std::to_string(live) +
                             " live session(s)); awaiting user consent to restart the engine");
    return;
  }
  auto restarted = daemon_restart(context);
  if (!restarted) {
    report_line(context, "quarnd: auto-restart for version sync failed: " + restarted.error());
    return;
  }
  // `local` is still the client from before the restart, so the current one is fetched from the
  // state. If there is none, or its version still differs, the node is marked mismatched.
  DaemonClientPtr fresh = state.get_client(kLocalNodeId);
  const NodeStatus status =
      fresh && daemon_version_matches(fresh->daemon_version()) ? NodeStatus::online : NodeStatus::versionMismatch;
  state.set_status(kLocalNodeId, status, std::nullopt, std::nullopt, context.events.get());
}

}  // namespace quarn::client
