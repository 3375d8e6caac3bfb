#pragma once
// pty_foreground after its arguments have been decoded: the name of the
// program a terminal runs in its foreground, or none while its shell waits
// at the prompt. Sessions of this machine's daemon and in-process terminals
// are answered; a remote node's sessions never are, since its daemon is not
// asked for it.

#include <optional>
#include <string>

#include "app/terminals/terminal_ops.h"

namespace quarn::app::terminals {

std::optional<std::string> pty_foreground(TerminalServices& s, const PtyRef& id);

}  // namespace quarn::app::terminals
