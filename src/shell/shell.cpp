#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/detached_process.h"
#include "platform/main_thread.h"
#include "shell/g_owned.h"
#include "shell/pane_memory.h"
#include "shell/shell_core.h"
#include "shell/stall_watch.h"

namespace quarn::shell {

CommandRegistry& Shell::commands() { return core_.commands; }

PageSender Shell::page() const { return PageSender(core_.outbox); }

WebViews Shell::web_views() const { return WebViews(core_.weak_from_this()); }

void WebViews::run(WebViewCall call, Responder responder) const {
  post_to_main([core = core_, call = std::move(call), responder = std::move(responder)] {
    if (auto alive = core.lock()) run_web_view(*alive, call, responder);
  });
}

void post_to_main(std::function<void()> work) {
  if (platform::on_main_thread()) return work();
  // Always through the loop: g_main_context_invoke would run `work` on the
  // calling thread whenever no loop holds the context (before it starts,
  // after it ended). Sources of one priority run in the order they came.
  idle_once(G_PRIORITY_DEFAULT, std::move(work));
}

void Shell::on_last_window_destroyed(std::function<void()> hook) { core_.last_window_hook = std::move(hook); }

void Shell::quit(int code) {
  core_.exit_code = code;
  if (core_.window != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(core_.window));
  } else if (core_.loop != nullptr) {
    g_main_loop_quit(core_.loop);
  }
}

ShellOptions shell_options_from_args(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  return options;
}

namespace {

// How long the end waits for the window state to be written.
constexpr std::chrono::milliseconds kStateWriteGrace{5000};

GRef<WebKitWebContext> make_pane_context(const AppContext& context, std::uint64_t memory_limit_mb) {
  std::string base = std::string(g_get_user_data_dir()) + "/" + std::string(context.identity.identifier) + "/panes";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + std::string(context.identity.identifier) + "/panes";
  auto data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // A page's memory is bounded, so a pane cannot take the machine's.
  MemoryPressureSettings memory = pane_memory_settings(memory_limit_mb);
  return GRef<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), "memory-pressure-settings", memory.get(), nullptr)));
}

// WebKit's DMA-BUF renderer needs a DRM render node; without one (a virtual
// display, a container) the page stays blank, so the shared-memory renderer
// is chosen unless the user decided already.
void choose_renderer() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().starts_with("renderD")) return;
  }
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// The script engine of the web views lets its heap grow several times over
// between collections on a machine with 16 GiB or more. A terminal that
// floods makes short-lived objects at tens of MB/s, and with that growth
// the web process took 250-300 MiB within 15 s of `yes` and kept much of
// it; with the growth it gives smaller machines it stays within about
// 60 MiB and the flood's intake falls by a tenth. A user's own choice of
// the threshold stands.
void choose_script_heap_growth() {
  ::setenv("JSC_aggressiveHeapThresholdInMB", "1048576", 0);
}

// The page extension lies in "quarn-page" beside the executable; without
// it the page gets its bytes as Base64 through scripts.
void load_page_extension(WebKitWebContext* context) {
  auto exe = platform::own_executable_path();
  if (!exe.ok()) return;
  std::filesystem::path folder = std::filesystem::path(*exe).parent_path() / "quarn-page";
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

}  // namespace

int run_shell(AppContext context, ShellOptions options) {
  // Before any web process starts, which takes the environment then.
  choose_renderer();
  choose_script_heap_growth();
  g_set_prgname(std::string(context.identity.executable).c_str());
  g_set_application_name(std::string(context.identity.product).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "quarn: cannot open the display\n");
    return 1;
  }
  platform::mark_main_thread();
  auto owner = std::make_shared<ShellCore>();
  ShellCore& core = *owner;
  core.context = context;
  core.options = std::move(options);
  install_page_delivery(core);
  core.page_context = webkit_web_context_get_default();
  load_page_extension(core.page_context);
  core.pane_memory_limit_mb = pane_memory_limit_mb();
  GRef<WebKitWebContext> pane_context = make_pane_context(core.context, core.pane_memory_limit_mb);
  core.process_scores = std::make_unique<WebProcessScores>();
  core.pane_context = pane_context.get();
  install_scheme(core);
  install_automation(core);
  if (Status st = create_main_window(core); !st.ok()) {
    std::fprintf(stderr, "quarn: setting up the application failed: %s\n", st.error().c_str());
    return 101;
  }
  install_message_commands(core);
  register_plugins(core);
  install_child_views(core);
  // Lives as long as the core: what the setup registers may keep it.
  Shell shell(core);
  if (core.options.setup) {
    if (Status st = core.options.setup(shell); !st.ok()) {
      std::fprintf(stderr, "quarn: setting up the application failed: %s\n", st.error().c_str());
      return 101;
    }
  }
  // A build without its page would leave a window nobody can see or close.
  if (!lookup_asset(core.context.assets, "/index.html")) {
    std::fprintf(stderr, "quarn: this build embeds no page (asset not found: index.html)\n");
    gtk_widget_show(GTK_WIDGET(core.window));
  }
  webkit_web_view_load_uri(core.main_view, std::string(core.context.window.url).c_str());
  GOwned<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  core.loop = loop.get();
  install_stall_watch(core);
  if (core.window != nullptr) g_main_loop_run(core.loop);
  report_stall_watch();
  if (!finish_window_state(core, kStateWriteGrace))
    std::fprintf(stderr, "quarn: the window state was still being written at the end\n");
  core.loop = nullptr;
  return core.exit_code;
}

}  // namespace quarn::shell
