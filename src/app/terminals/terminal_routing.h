#pragma once
// How a terminal command with an id finds its terminal: the node's
// registered client and the session UUID on the daemon path.

#include "app/pty/pty_ref.h"
#include "app/terminals/terminal_ops.h"
#include "common/uuid.h"

namespace quarn::app::terminals {

// Looks up only; never connects.
inline client::DaemonClientPtr registered_client(const TerminalServices& s, const NodeId& node) {
  return s.daemon ? s.daemon->get_client(node_or_local(node)) : nullptr;
}

// The session a daemon-path id names, in any of the four UUID text forms.
inline Result<UuidBytes> session_uuid(const PtyRef& id) {
  const auto* text = std::get_if<std::string>(&id);
  if (!text) return fail(kExpectedUuid);
  auto uuid = parse_uuid(*text);
  if (!uuid) return fail(kExpectedUuid);
  return *uuid;
}

}  // namespace quarn::app::terminals
