#pragma once
// The window shell as the application sees it: one process-wide owner of the
// main window, its page, the command registry and the way back to the page.

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "shell/app_context.h"
#include "shell/commands.h"
#include "shell/page_outbox.h"

namespace quarn::shell {

struct ShellCore;

// Runs `work` on the GTK main thread: at once when called there, else
// through the main loop, in the order of the calls. Any thread.
void post_to_main(std::function<void()> work);

class Shell {
 public:
  explicit Shell(ShellCore& core) : core_(core) {}

  CommandRegistry& commands();
  // Sends an event to the main view. Any thread; never blocks; in order.
  void emit(std::string_view event, const json::Value& payload);
  // A channel the page handed in as a command argument. Any thread.
  Channel channel(ChannelId id);
  // Runs `work` on the GTK main thread soon. Any thread.
  void run_on_main(std::function<void()> work);
  // Called on the main thread when the last window was destroyed, before the
  // event loop ends; the default only ends the loop.
  void on_last_window_destroyed(std::function<void()> hook);
  // Ends the event loop; run_shell then returns `code`.
  void quit(int code);

  const AppContext& context() const;

 private:
  ShellCore& core_;
};

struct ShellOptions {
  // Only WebKitWebDriver passes --automation: the main view is then created
  // for the driver's session.
  bool automation = false;
  // Called once on the main thread after the window exists, before the page
  // loads: the place to register commands and build the menu. A failure ends
  // the process (exit code 101).
  std::function<Status(Shell&)> setup;
};

// Starts GTK, creates the window "main" hidden, serves the page and runs the
// event loop. Returns the exit code.
int run_shell(AppContext context, ShellOptions options);

// Reads the shell's own arguments (--automation) out of the command line.
ShellOptions shell_options_from_args(int argc, char** argv);

}  // namespace quarn::shell
