/*
 * Builds the context on a helper thread, waits for it, then runs the shell with it on the calling
 * thread.
 */
#include "shell/app_start.h"

#include <cstdio>
#include <optional>

#include "platform/thread.h"

namespace quarn::shell {

int run_window_app(int argc, char** argv, AssetTable assets, std::function<Status(Shell&)> setup) {
  // The thread's stack is the process default (8 MiB under the usual limit).
  std::optional<AppContext> context;
  // The lambda writes the local context by reference, so this function must outlive the thread.
  auto thread = platform::start_thread("quarn-context", "run_window_app", [&] { context = generate_context(assets); });
  if (!thread.ok()) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.error().c_str());
    return 101;
  }
  // Joining first makes the read of context below free of a race.
  thread->join();
  if (!context) {
    std::fprintf(stderr, "the generated context panicked during its creation\n");
    return 101;
  }
  ShellOptions options = shell_options_from_args(argc, argv);
  options.setup = std::move(setup);
  return run_shell(std::move(*context), std::move(options));
}

}  // namespace quarn::shell
