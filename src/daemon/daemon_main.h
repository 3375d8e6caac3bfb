#pragma once

namespace quarn::daemon {

// The whole `--daemon` mode; returns the process's exit code when the daemon
// has nothing left to serve: 0 when another daemon runs, 1 after a fatal
// error reported on stderr.
int daemon_main();

}  // namespace quarn::daemon
