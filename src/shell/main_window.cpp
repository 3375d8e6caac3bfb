// The window "main": a menu bar above an overlay that holds the main view
// (and later the child views), its close request, focus, size and scale
// notifications, and the saved geometry.

#include <cmath>
#include <cstdio>

#include "shell/g_owned.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

// The event's name and also the key that on_delete looks up in `listened`.
constexpr std::string_view kCloseRequested = "window:close-requested";

// GTK counts in logical pixels and the page is told device pixels: 800 by 600 at a scale factor of
// 2 goes out as 1600 by 1200.
void emit_size(ShellCore& core, int width, int height) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(core.window));
  json::Object size;
  size.insert_or_assign("width", width * scale);
  size.insert_or_assign("height", height * scale);
  core.outbox->emit("window:resized", json::Value(std::move(size)));
}

constexpr guint kUnansweredCloseMs = 4000;

// Whether the page's script still runs after a close request: a hung page
// must not keep the window open.
void probe_page(ShellCore& core) {
  // Shared by the reply and the timer, which may end in either order; the flag lives until the
  // later of them is freed.
  auto answered = std::make_shared<bool>(false);
  auto [done, data] = when_ready([answered](GObject* view, GAsyncResult* result) {
    GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    *answered = true;
  });
  webkit_web_view_evaluate_javascript(core.main_view, "0", -1, nullptr, nullptr, nullptr, done, data);
  // The timer is not cancelled, so it also fires after a normal close; on_destroy has cleared
  // `window` by then. A page that answered keeps the decision, and the window may stay open.
  timeout_once(kUnansweredCloseMs, [&core, answered] {
    if (!*answered && core.window != nullptr) {
      std::fprintf(stderr, "quarn: the page did not answer the close request; closing\n");
      gtk_widget_destroy(GTK_WIDGET(core.window));
    }
  });
}

// TRUE keeps GTK from destroying the window and leaves closing to the page or to probe_page's
// timer; FALSE lets GTK destroy it, which runs on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  // A page that listens decides; a page that never loaded (or stopped
  // listening) cannot, so the window closes at once.
  if (main_view_is_local(core) && core.listened.contains(kCloseRequested)) {
    core.outbox->emit(kCloseRequested, nullptr);
    probe_page(core);
    return TRUE;
  }
  return FALSE;
}

// The pointers are cleared because later callbacks test them: drain_outbox stops on a null
// main_view, probe_page's timer on a null window. The loop is told to quit last, after the save
// has been started and the hook has run.
void on_destroy(GtkWidget*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  // Written before the process ends: run_shell waits for it.
  save_window_state_soon(core, [](Status st) {
    if (!st.ok()) std::fprintf(stderr, "quarn: saving the window state failed: %s\n", st.error().c_str());
  });
  core.outbox->close();
  core.main_view = nullptr;
  core.child_views.clear();
  core.window = nullptr;
  if (core.last_window_hook) core.last_window_hook();
  if (core.loop != nullptr) g_main_loop_quit(core.loop);
}

// Runs for moves as well as resizes. In the normal state a move at an unchanged 1000 by 700 stores
// the new position and sends nothing; a maximised or fullscreen window sends its size but stores
// nothing.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  // The restored geometry is the normal one, not the maximised one.
  if (!core.geometry.maximized && !core.geometry.fullscreen) {
    bool resized = w != core.geometry.width || h != core.geometry.height;
    core.geometry.width = w;
    core.geometry.height = h;
    // The position counts only while the window is shown; has_position is what makes restore_state
    // move the window.
    if (gtk_widget_get_visible(widget)) {
      core.geometry.x = x;
      core.geometry.y = y;
      core.geometry.has_position = true;
    }
    if (resized) emit_size(core, w, h);
  } else {
    emit_size(core, w, h);
  }
  return FALSE;
}

// The flags kept here decide in on_configure whether a size is stored, and the menu's fullscreen
// item picks its direction by them.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  // A window manager takes "maximised" off a window it unmaps: quitting
  // hides the window before it is destroyed, and the state to keep is the
  // one it was shown in.
  if ((event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) != 0) return FALSE;
  core.geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  core.geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  json::Object payload;
  payload.insert_or_assign("focused", event->in != 0);
  core.outbox->emit("window:focus-changed", json::Value(std::move(payload)));
  return FALSE;
}

void on_scale(GObject* object, GParamSpec*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  json::Object payload;
  payload.insert_or_assign("scaleFactor", static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(object))));
  core.outbox->emit("window:scale-changed", json::Value(std::move(payload)));
}

// Only the start of a load counts: clearing at a later event could wipe what the new document had
// registered by then.
void on_main_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (event != WEBKIT_LOAD_STARTED) return;
  // A new document has registered nothing yet.
  core.listened.clear();
  if (core.process_scores) core.process_scores->after_load_start();
}

// A dead web process cannot answer a close request; with the set empty, on_delete closes at once.
void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<ShellCore*>(data)->listened.clear();
}

// The slash ends the origin: without it a longer host that merely begins with the same text would
// match too.
bool is_app_address(std::string_view uri) { return uri.starts_with(std::string(kAppOrigin) + "/"); }

// Navigations to the application's page or about:blank are let through; a request for a new window
// is refused even for those addresses.
gboolean on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  // Left to WebKit's default. A response decision is also of another type, which the navigation
  // cast below would not fit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_address(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The main view never leaves the application's page: links the user
  // followed go to the system's handler, anything else is dropped.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) open_with_system(*static_cast<ShellCore*>(data), uri);
  return TRUE;
}

// The page's own window.close() arrives here. Destroying the window skips delete-event, so the
// page is not asked again.
gboolean on_view_close(WebKitWebView*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (core.window != nullptr) gtk_widget_destroy(GTK_WIDGET(core.window));
  return TRUE;
}

// Only the main window is coloured: dialogs and menus keep the theme's look.
void apply_css(GtkWidget* widget, const Rgba& bg) {
  // The #quarn-main selectors match this name. The provider is added to the whole screen, so it is
  // they that keep the colours off other windows.
  gtk_widget_set_name(widget, "quarn-main");
  char css[256];
  std::snprintf(css, sizeof css,
                "#quarn-main, #quarn-main overlay { background-color: #%02X%02X%02X; }"
                "#quarn-main menubar { background-color: #10141C; }"
                "#quarn-main menubar > menuitem { color: #C9CED8; }",
                bg.r, bg.g, bg.b);
  auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget), GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The icon becomes the default of every window of the shell (dialogs too)
// and the main window's own.
void apply_icon(GtkWindow* window, const WindowIcon& icon) {
  // Four bytes a pixel: 32 by 32 needs exactly 4096, and a shorter array would be read past its
  // end. A 0 by 0 icon without data passes the size test, hence the second one.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty()) return;
  // The pixels are static: the picture borrows them.
  auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_default_icon(pixbuf.get());
  gtk_window_set_icon(window, pixbuf.get());
}

// The configured values stand when there is no path or no saved state; a saved state replaces them
// as a whole, decorations included.
void restore_state(ShellCore& core) {
  const WindowConfig& cfg = core.context.window;
  core.geometry.width = cfg.width;
  core.geometry.height = cfg.height;
  core.geometry.decorated = cfg.decorations;
  if (auto path = window_state_path(core.context.identity.identifier); path.ok()) {
    if (auto saved = load_window_state(*path, cfg.label)) core.geometry = *saved;
  }
  const WindowGeometry g = core.geometry;
  // A saved size below the minimum is raised to it, each side on its own: 300 by 500 with a
  // minimum of 640 by 480 opens at 640 by 500.
  gtk_window_set_default_size(core.window, std::max(g.width, cfg.min_width), std::max(g.height, cfg.min_height));
  if (g.has_position) gtk_window_move(core.window, g.x, g.y);
  gtk_window_set_decorated(core.window, g.decorated);
  if (g.maximized) gtk_window_maximize(core.window);
  if (g.fullscreen) gtk_window_fullscreen(core.window);
}

}  // namespace

// Builds the window hidden and shows it last. The handlers get the core as a plain pointer, so it
// must outlive the window, and they use core.outbox untested, so install_page_delivery has to come
// before any event. A menu that cannot be built ends this with its error.
Status create_main_window(ShellCore& core) {
  const WindowConfig& cfg = core.context.window;
  core.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(core.window, std::string(cfg.title).c_str());
  gtk_window_set_resizable(core.window, cfg.resizable);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(core.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  apply_css(GTK_WIDGET(core.window), cfg.background);
  apply_icon(core.window, core.context.icon);
  restore_state(core);

  // The window takes its own reference, so this one may go on return. The menu's shortcuts work
  // because their group is attached to this window.
  auto accel = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(core.window, accel.get());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu_bar = gtk_menu_bar_new();
  QUARN_TRY(build_app_menu(core, menu_bar, accel.get()));
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);

  core.overlay = GTK_OVERLAY(gtk_overlay_new());
  // Both properties can be set only at construction, hence g_object_new.
  core.main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.page_context,
                                                "is-controlled-by-automation", core.options.automation ? TRUE : FALSE,
                                                nullptr));
  GdkRGBA bg{cfg.background.r / 255.0, cfg.background.g / 255.0, cfg.background.b / 255.0,
             cfg.background.a / 255.0};
  webkit_web_view_set_background_color(core.main_view, &bg);
  take_raw_page_bytes(core);
  take_raw_calls(core);
  if (cfg.drag_drop_by_shell) take_file_drops(core, GTK_WIDGET(core.main_view));
  gtk_container_add(GTK_CONTAINER(core.overlay), GTK_WIDGET(core.main_view));
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(core.overlay), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(core.window), box);
  // Shows the contents only; the window itself stays hidden unless the configuration makes it
  // visible below.
  gtk_widget_show_all(box);

  g_signal_connect(core.window, "delete-event", G_CALLBACK(on_delete), &core);
  g_signal_connect(core.window, "destroy", G_CALLBACK(on_destroy), &core);
  g_signal_connect(core.window, "configure-event", G_CALLBACK(on_configure), &core);
  g_signal_connect(core.window, "window-state-event", G_CALLBACK(on_window_state), &core);
  g_signal_connect(core.window, "focus-in-event", G_CALLBACK(on_focus), &core);
  g_signal_connect(core.window, "focus-out-event", G_CALLBACK(on_focus), &core);
  g_signal_connect(core.window, "notify::scale-factor", G_CALLBACK(on_scale), &core);
  g_signal_connect(core.main_view, "load-changed", G_CALLBACK(on_main_load), &core);
  g_signal_connect(core.main_view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &core);
  g_signal_connect(core.main_view, "decide-policy", G_CALLBACK(on_main_policy), &core);
  g_signal_connect(core.main_view, "close", G_CALLBACK(on_view_close), &core);
  if (cfg.visible) gtk_widget_show(GTK_WIDGET(core.window));
  return {};
}

}  // namespace quarn::shell
