/*
 * Words the reason WebKit gives for a web process's end for its pane; an end asked for through the
 * API breaks out of the switch to the final empty result.
 */
#include "shell/pane_ending.h"

namespace quarn::shell {

std::optional<std::string> pane_end_text(WebKitWebProcessTerminationReason reason, std::uint64_t limit_mb) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "the page used more than the " + std::to_string(limit_mb) +
             " MB a web pane may use, so it was ended; reload to open it again";
    case WEBKIT_WEB_PROCESS_CRASHED:
      return std::string("the page's web process crashed; reload to open it again");
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return std::nullopt;
}

}  // namespace quarn::shell
