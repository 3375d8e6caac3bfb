#include <cstring>

#ifdef QUARN_HAVE_DAEMON
#include "daemon/daemon_main.h"
#endif

// Only `--daemon` is interpreted; any position on the command line selects
// the daemon, the program path included.
int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--daemon") == 0) {
#ifdef QUARN_HAVE_DAEMON
      quarn::daemon::daemon_main();
#endif
      return 0;
    }
  }
  return 0;
}
