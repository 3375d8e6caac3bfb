#pragma once
// A web pane whose web process ended on its own: the engine ended it over
// its memory bound (pane_memory.h), or it crashed. The pane's view is hidden
// and stays so until a load gives it a new process, and the page hears why,
// as kPaneEndedEvent {label, text}, to show in the pane's place.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quarn::shell {

inline constexpr const char* kPaneEndedEvent = "webview://process-ended";

// What the pane says; none when the shell ended the process itself, to load
// again in a new one (an unresponsive page).
std::optional<std::string> pane_end_text(WebKitWebProcessTerminationReason reason, std::uint64_t limit_mb);

}  // namespace quarn::shell
