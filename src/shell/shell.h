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
#include "shell/web_view_call.h"

namespace quarn::shell {

struct ShellCore;

// Runs `work` on the GTK main thread: at once when called there, else
// through the main loop, in the order of the calls. Any thread.
void post_to_main(std::function<void()> work);

// Sends to the main view, from any thread, for as long as its holder keeps
// it: it keeps the outbox alive, and once the window has gone what it sends
// is dropped. Cheap to copy.
class PageSender {
 public:
  explicit PageSender(std::shared_ptr<PageOutbox> outbox) : outbox_(std::move(outbox)) {}
  // An event; never blocks; in order.
  void emit(std::string_view event, const json::Value& payload) const { outbox_->emit(event, payload); }
  // A channel the page handed in as a command argument.
  Channel channel(ChannelId id) const { return Channel(outbox_, id); }

 private:
  std::shared_ptr<PageOutbox> outbox_;
};

// The web panes' commands, their arguments decoded by the caller. Any
// thread: each runs on the main thread, at once when called there; what
// comes after the shell has ended runs nowhere and answers that it was
// dropped.
class WebViews {
 public:
  explicit WebViews(std::weak_ptr<ShellCore> core) : core_(std::move(core)) {}
  void run(WebViewCall call, Responder responder) const;

 private:
  std::weak_ptr<ShellCore> core_;
};

// The shell during its setup, on the main thread, while run_shell runs.
// What outlives it (a daemon connection's reader) keeps a PageSender.
class Shell {
 public:
  explicit Shell(ShellCore& core) : core_(core) {}

  CommandRegistry& commands();
  PageSender page() const;
  WebViews web_views() const;
  // Called on the main thread when the last window was destroyed, before the
  // event loop ends; the default only ends the loop.
  void on_last_window_destroyed(std::function<void()> hook);
  // Ends the event loop; run_shell then returns `code`.
  void quit(int code);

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

// Registers the web panes' commands, decoding their arguments in the shell,
// for a program that has no decoding of its own for them.
void add_web_view_commands(Shell& shell);

// Reads the shell's own arguments (--automation) out of the command line.
ShellOptions shell_options_from_args(int argc, char** argv);

}  // namespace quarn::shell
