#pragma once
// What the parts of the window shell share. Lives on the main thread apart
// from `outbox`, which any thread may use. run_shell holds it in a
// shared_ptr: what may come back to it after its end (a wake of the outbox,
// a web pane's command) holds a weak one, checked on the main thread, where
// it also ends.

#include <webkit2/webkit2.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "shell/app_context.h"
#include "shell/commands.h"
#include "shell/page_outbox.h"
#include "shell/page_replies.h"
#include "shell/serial_worker.h"
#include "shell/shell.h"
#include "shell/web_process_scores.h"
#include "shell/window_state.h"

namespace quarn::shell {

struct ShellCore : std::enable_shared_from_this<ShellCore> {
  ShellCore() = default;
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;
  // The page is gone: whoever still holds a channel sends into a closed
  // outbox.
  ~ShellCore() {
    if (outbox) outbox->close();
  }

  AppContext context;
  ShellOptions options;
  CommandRegistry commands;
  std::shared_ptr<PageOutbox> outbox;

  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;
  WebKitWebView* main_view = nullptr;
  WebKitWebContext* page_context = nullptr;
  WebKitWebContext* pane_context = nullptr;  // child views: no app scheme
  std::uint64_t pane_memory_limit_mb = 0;    // their web processes' bound

  std::set<std::string, std::less<>> listened;  // events the page listens for
  std::map<std::string, WebKitWebView*, std::less<>> child_views;  // by label
  WindowGeometry geometry;  // tracked while the window lives
  std::string chooser_folder;  // where the open chooser was when it last chose

  int in_flight = 0;  // page scripts being evaluated
  std::unique_ptr<PageReplies> replies;  // the message handler's calls not yet answered
  std::function<void()> last_window_hook;
  int exit_code = 0;
  GMainLoop* loop = nullptr;

  // The shell's threads for work that may wait, each made by the part that
  // uses it. Last, so they end first, while what their jobs use is there.
  std::unique_ptr<SerialWorker> assets;       // the page's assets, decompressed
  std::unique_ptr<SerialWorker> files;        // the file plugin, the watches' walks
  std::unique_ptr<SerialWorker> launches;     // the opener's launches
  std::unique_ptr<SerialWorker> state_files;  // the window-state file
  std::unique_ptr<WebProcessScores> process_scores;  // made with the main view

};

// The parts, each set up once on the main thread.
void install_scheme(ShellCore& core);
// The JSON commands' message handler on the main view (after it is made).
void install_message_commands(ShellCore& core);
void install_page_delivery(ShellCore& core);
void drain_outbox(ShellCore& core);
// Listens for the page extension on the main view (page_extension/): its
// hello, after which bytes go to the page raw, and the page's raw calls.
void take_raw_page_bytes(ShellCore& core);
void take_raw_calls(ShellCore& core);
Status create_main_window(ShellCore& core);
Status build_app_menu(ShellCore& core, GtkWidget* menu_bar, GtkAccelGroup* accel);
void register_window_plugins(ShellCore& core);
void register_app_plugins(ShellCore& core);
void register_dialog_plugins(ShellCore& core);
void register_clipboard_plugins(ShellCore& core);
void register_opener_plugins(ShellCore& core);
void register_fs_plugins(ShellCore& core);
// Every plugin above, from the one table of them (plugins.cpp).
void register_plugins(ShellCore& core);
// The web panes' signals; their commands run through run_web_view.
void install_child_views(ShellCore& core);
void run_web_view(ShellCore& core, const WebViewCall& call, Responder responder);
void install_automation(ShellCore& core);
// Files dragged onto `view` from outside go to the shell's drop events.
void take_file_drops(ShellCore& core, GtkWidget* view);

// Saves the window's state: the geometry is taken now, on the main thread,
// and written on the state worker, whence `done` gets how it went.
void save_window_state_soon(ShellCore& core, std::function<void(Status)> done = {});
// Lets the state writes still queued run to their end, within `grace`;
// false when they did not.
bool finish_window_state(ShellCore& core, std::chrono::milliseconds grace);
// Opens an address with the system's handler, after the opener's scope: the
// launch runs on the opener's worker, and `done` (when given) gets how it
// went, from there, or at once for an address out of scope.
void open_with_system(ShellCore& core, std::string_view url, std::function<void(Status)> done = {});
// The main view's page is the application's own.
bool main_view_is_local(const ShellCore& core);

}  // namespace quarn::shell
