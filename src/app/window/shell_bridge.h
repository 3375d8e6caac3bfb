#pragma once
// Plugs the dispatcher into the window shell's command registry, and the
// node client's events into the shell's events.

#include <memory>

#include "app/dispatcher.h"
#include "client/front_end.h"
#include "shell/shell.h"

namespace quarn::app {

// Events of the node client (JSON text) to the page.
client::EventSinkPtr shell_events(shell::Shell& shell);

// Registers every command of the table. The web panes' bodies stay the
// shell's: they run after the arguments decoded here, on the main thread.
// `dispatcher` must outlive the shell.
void register_commands(shell::Shell& shell, Dispatcher& dispatcher);

}  // namespace quarn::app
