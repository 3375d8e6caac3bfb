/*
 * Dials remote nodes and writes report lines through what the context supplies, each with a
 * fallback when that part is unset.
 */
#include "client/node_context.h"

#include <cstdio>

#include "platform/main_thread.h"

namespace quarn::client {

RemoteConnection connect_remote(const NodeContext& context, const RemoteTarget& target) {
  platform::assert_off_main_thread();
  if (!context.connector) return fail(ConnectFailure{ConnectFailureKind::retryable, "no remote transport"});
  return context.connector->connect_remote(context.events, context.app_pid, target);
}

void report_line(const NodeContext& context, std::string_view line) {
  if (context.diagnostics) {
    context.diagnostics(line);
    return;
  }
  // The precision bounds the print, since a string_view need not end in a null.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace quarn::client
