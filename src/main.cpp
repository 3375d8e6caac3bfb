#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef QUARN_HAVE_DAEMON
#include "daemon/daemon_main.h"
#endif
#ifdef QUARN_WINDOW_MODULE
#include "platform/detached_process.h"
#include "platform/loadable_module.h"
#endif

namespace {

#ifdef QUARN_WINDOW_MODULE
// The window role is a module beside the executable, loaded only here: a
// daemon that mapped the web view's libraries would hold tens of megabytes
// for their relocations alone.
int run_window(int argc, char** argv) {
  auto exe = quarn::platform::own_executable_path();
  if (!exe.ok()) {
    std::fprintf(stderr, "quarn: cannot find the window module: %s\n", exe.error().c_str());
    return 1;
  }
  std::string path = (std::filesystem::path(*exe).parent_path() / QUARN_WINDOW_MODULE).string();
  auto entry = quarn::platform::load_module_entry(path, "quarn_window_main");
  if (!entry.ok()) {
    std::fprintf(stderr, "quarn: %s\n", entry.error().c_str());
    return 1;
  }
  return (*entry)(argc, argv);
}
#endif

}  // namespace

// Only `--daemon` is interpreted; any position on the command line selects
// the daemon, the program path included. Without it the application starts.
int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--daemon") == 0) {
#ifdef QUARN_HAVE_DAEMON
      return quarn::daemon::daemon_main();
#else
      return 0;
#endif
    }
  }
#ifdef QUARN_WINDOW_MODULE
  return run_window(argc, argv);
#else
  return 0;
#endif
}
