#pragma once

namespace quarn::daemon {

// The whole `--daemon` mode; returns when the daemon has nothing left to
// serve (another daemon runs, or a fatal error was reported on stderr).
void daemon_main();

}  // namespace quarn::daemon
