// Child web views: outside pages shown over the main view at a rectangle the
// page chooses, in a web context of their own that has no application scheme
// and no bridge.

#include <cmath>

#include "shell/g_owned.h"
#include "shell/page_permissions.h"
#include "shell/pane_ending.h"
#include "shell/shell_core.h"
#include "shell/url_input.h"

namespace quarn::shell {

namespace {

constexpr const char* kRectKey = "quarn-rect";
constexpr const char* kLabelKey = "quarn-label";
// A reload ("") or an address asked for and not yet taken by the web process.
constexpr const char* kPendingKey = "quarn-pending";
// Set while the view's web process has ended on its own: hidden until a load.
constexpr const char* kEndedKey = "quarn-ended";
// Set while the page wants the view hidden (webview_visible false).
constexpr const char* kHiddenKey = "quarn-hidden";

struct Rect {
  double x = 0, y = 0, width = 1, height = 1;
};

double clamp_size(double v) { return std::isnan(v) || v < 1 ? 1 : v; }

bool allowed_pane_address(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri == "about:blank";
}

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  auto* rect = static_cast<Rect*>(g_object_get_data(G_OBJECT(widget), kRectKey));
  if (rect == nullptr) return FALSE;
  allocation->x = static_cast<int>(std::lround(rect->x));
  allocation->y = static_cast<int>(std::lround(rect->y));
  allocation->width = static_cast<int>(std::lround(rect->width));
  allocation->height = static_cast<int>(std::lround(rect->height));
  return TRUE;
}

const char* label_of(WebKitWebView* view) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
}

bool flagged(WebKitWebView* view, const char* key) { return g_object_get_data(G_OBJECT(view), key) != nullptr; }

void set_flag(WebKitWebView* view, const char* key, bool on) {
  g_object_set_data(G_OBJECT(view), key, on ? GINT_TO_POINTER(1) : nullptr);
}

void on_child_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // The process took the load it was asked for; it may be a new one.
    g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
    if (core.process_scores) core.process_scores->after_load_start();
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* label = label_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  json::Object payload;
  payload.insert_or_assign("label", std::string(label ? label : ""));
  payload.insert_or_assign("url", std::string(uri ? uri : ""));
  payload.insert_or_assign("loading", event == WEBKIT_LOAD_STARTED);
  core.outbox->emit("webview://page-load", json::Value(std::move(payload)));
}

// What WebKit's own handler would save as a download rather than show.
bool is_download_response(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(decision));
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  bool found = soup_message_headers_get_content_disposition(headers, &disposition, nullptr);
  OwnedText held(disposition);
  return found && g_ascii_strcasecmp(held.get(), "attachment") == 0;
}

gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A pane shows pages; it never writes what a page hands it to disk.
    if (is_download_response(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_pane_address(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A new window asked for by the user opens in the system's browser.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && webkit_navigation_action_is_user_gesture(action)) {
    open_with_system(*static_cast<ShellCore*>(data), uri);
  }
  return TRUE;
}

// window.open and links to other windows that no policy decision stopped:
// a pane opens no window of its own; what the user asked for goes to the
// system's browser, what a page opens on its own goes nowhere.
GtkWidget* on_child_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  if (webkit_navigation_action_is_user_gesture(action)) {
    open_with_system(*static_cast<ShellCore*>(data),
                     webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  }
  return nullptr;
}

// A page that does not give its thread back never runs a script of ours, nor
// a load its web process was asked for. Once WebKit finds the process
// unresponsive, a reload or a navigation asked for meanwhile ends that
// process and is done again in a new one.
void run_load(WebKitWebView* view, const std::string& pending) {
  if (pending.empty()) {
    webkit_web_view_reload(view);
  } else {
    webkit_web_view_load_uri(view, pending.c_str());
  }
}

void load_in_view(WebKitWebView* view, std::string pending) {
  // A view whose process ended gets a new one with this load, and is shown
  // again as the page last asked.
  if (flagged(view, kEndedKey)) {
    set_flag(view, kEndedKey, false);
    if (!flagged(view, kHiddenKey)) gtk_widget_show(GTK_WIDGET(view));
  }
  if (!webkit_web_view_get_is_web_process_responsive(view)) {
    g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
    // A new process has nothing to reload: it loads the page's address.
    const char* current = webkit_web_view_get_uri(view);
    if (pending.empty() && current != nullptr) pending = current;
    webkit_web_view_terminate_web_process(view);
    return run_load(view, pending);
  }
  g_object_set_data_full(G_OBJECT(view), kPendingKey, g_strdup(pending.c_str()), g_free);
  run_load(view, pending);
}

void on_child_responsive(WebKitWebView* view, GParamSpec*, gpointer) {
  auto* pending = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kPendingKey));
  if (pending == nullptr || webkit_web_view_get_is_web_process_responsive(view)) return;
  load_in_view(view, pending);
}

// Whatever still starts a download (a download attribute, a blob) is ended
// before it has a destination: WebKit's default one is the user's download
// folder, where a name the page chose would meet the user's own files.
gboolean on_download_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_pane_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
  webkit_download_cancel(download);
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A child view that goes away with the keyboard focus would leave the
// window with none: keys, Escape among them, would reach no page at all.
void give_focus_back(ShellCore& core, WebKitWebView* view) {
  if (core.window == nullptr || core.main_view == nullptr) return;
  GtkWidget* focused = gtk_window_get_focus(core.window);
  if (focused == nullptr || focused == GTK_WIDGET(view) || gtk_widget_is_ancestor(focused, GTK_WIDGET(view))) {
    gtk_widget_grab_focus(GTK_WIDGET(core.main_view));
  }
}

// The engine ended the view's process (over its memory bound), or it
// crashed: nothing of the page is left to show.
void on_child_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  auto text = pane_end_text(reason, core.pane_memory_limit_mb);
  if (!text) return;
  set_flag(view, kEndedKey, true);
  g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
  give_focus_back(core, view);
  gtk_widget_hide(GTK_WIDGET(view));
  const char* label = label_of(view);
  json::Object payload;
  payload.insert_or_assign("label", std::string(label ? label : ""));
  payload.insert_or_assign("text", std::move(*text));
  core.outbox->emit(kPaneEndedEvent, json::Value(std::move(payload)));
}

Result<std::string> parse_webview_url(const std::string& url) {
  GError* raw_err = nullptr;
  GOwned<GUri, g_uri_unref> uri(g_uri_parse(url_parser_input(url).c_str(), G_URI_FLAGS_ENCODED, &raw_err));
  OwnedError err(raw_err);
  if (!uri) return fail("invalid url " + url + ": " + (err ? err->message : "cannot be parsed"));
  std::string out = take_text(g_uri_to_string(uri.get())).value_or("");
  if (!allowed_pane_address(out)) {
    return fail("invalid url " + url + ": only http, https and about:blank addresses can be shown");
  }
  return out;
}

WebKitWebView* find_view(ShellCore& core, const std::string& label) {
  if (label == kMainWindowLabel) return core.main_view;
  auto it = core.child_views.find(label);
  return it == core.child_views.end() ? nullptr : it->second;
}

void navigate(ShellCore& core, const std::string& label, const std::string& url, const Responder& r) {
  WebKitWebView* view = find_view(core, label);
  if (view == nullptr) return r.error("webview " + label + " not found");
  auto parsed = parse_webview_url(url);
  if (!parsed.ok()) return r.error(parsed.error());
  // The main view shows only the application's page.
  if (view == core.main_view) return r.error("webview " + label + " cannot be navigated");
  load_in_view(view, *parsed);
  r.ok();
}

void create(ShellCore& core, const WebViewCall& c, const Responder& r) {
  if (find_view(core, c.label) != nullptr) return navigate(core, c.label, c.url, r);
  if (core.window == nullptr || core.overlay == nullptr) return r.error("main window main not found");
  auto parsed = parse_webview_url(c.url);
  if (!parsed.ok()) return r.error(parsed.error());

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(core.pane_context));
  auto rect = hand_over(Rect{c.x, c.y, clamp_size(c.width), clamp_size(c.height)});
  g_object_set_data_full(G_OBJECT(view), kRectKey, rect.data, rect.free);
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(c.label.c_str()), g_free);
  // Like the main view's, a child view's file drops are the shell's.
  take_file_drops(core, GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_child_load), &core);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_policy), &core);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), &core);
  g_signal_connect(view, "create", G_CALLBACK(on_child_create), &core);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_child_responsive), &core);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_child_process_gone), &core);
  gtk_overlay_add_overlay(core.overlay, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  core.child_views[c.label] = view;
  webkit_web_view_load_uri(view, parsed->c_str());
  r.ok();
}

void close_view(ShellCore& core, const std::string& label, const Responder& r) {
  auto it = core.child_views.find(label);
  if (it == core.child_views.end()) return r.ok();
  give_focus_back(core, it->second);
  gtk_widget_destroy(GTK_WIDGET(it->second));
  core.child_views.erase(it);
  r.ok();
}

// The commands that act on a view that is there.
void run_on_view(ShellCore& core, WebKitWebView* view, const WebViewCall& c, const Responder& r) {
  if (c.name == "webview_reload") {
    load_in_view(view, "");
  } else if (c.name == "webview_stop") {
    // The view's own stop: a page cannot redefine it.
    webkit_web_view_stop_loading(view);
  } else if (c.name == "webview_bounds") {
    auto* rect = static_cast<Rect*>(g_object_get_data(G_OBJECT(view), kRectKey));
    if (rect == nullptr) return r.error("webview " + c.label + " has no bounds of its own");
    *rect = Rect{c.x, c.y, clamp_size(c.width), clamp_size(c.height)};
    gtk_widget_queue_resize(GTK_WIDGET(core.overlay));
  } else if (c.name == "webview_visible") {
    set_flag(view, kHiddenKey, !c.visible);
    if (c.visible) {
      // One whose process ended stays hidden until a load.
      if (!flagged(view, kEndedKey)) gtk_widget_show(GTK_WIDGET(view));
    } else {
      give_focus_back(core, view);
      gtk_widget_hide(GTK_WIDGET(view));
    }
  } else if (c.name == "webview_snapshot") {
    return r.error("page snapshot is not supported on this platform");
  } else {
    return r.error("Command " + c.name + " not found");
  }
  r.ok();
}

// The shell's own decoding of a command's arguments, for programs that have
// none of their own; each failure is the first in the order of the keys.
Result<WebViewCall> decode(const CommandRequest& req) {
  WebViewCall c;
  c.name = req.name;
  const std::string& n = req.name;
  QUARN_TRY_ASSIGN(c.label, arg_string(req.args, "label"));
  if (n == "webview_create" || n == "webview_navigate") {
    QUARN_TRY_ASSIGN(c.url, arg_string(req.args, "url"));
  }
  if (n == "webview_create" || n == "webview_bounds") {
    QUARN_TRY_ASSIGN(c.x, arg_number(req.args, "x"));
    QUARN_TRY_ASSIGN(c.y, arg_number(req.args, "y"));
    QUARN_TRY_ASSIGN(c.width, arg_number(req.args, "width"));
    QUARN_TRY_ASSIGN(c.height, arg_number(req.args, "height"));
  }
  if (n == "webview_visible") {
    QUARN_TRY_ASSIGN(c.visible, arg_bool(req.args, "visible"));
  }
  return c;
}

constexpr std::string_view kWebViewCommands[] = {"webview_create", "webview_navigate", "webview_reload",
                                                 "webview_stop",   "webview_bounds",   "webview_visible",
                                                 "webview_close",  "webview_snapshot"};

}  // namespace

void run_web_view(ShellCore& core, const WebViewCall& c, Responder r) {
  if (c.name == "webview_create") return create(core, c, r);
  if (c.name == "webview_navigate") return navigate(core, c.label, c.url, r);
  if (c.name == "webview_close") return close_view(core, c.label, r);
  WebKitWebView* view = find_view(core, c.label);
  if (view == nullptr) return r.error("webview " + c.label + " not found");
  run_on_view(core, view, c, r);
}

void install_child_views(ShellCore& core) {
  g_signal_connect(core.overlay, "get-child-position", G_CALLBACK(on_child_position), &core);
  g_signal_connect(core.pane_context, "download-started", G_CALLBACK(on_pane_download), nullptr);
}

void add_web_view_commands(Shell& shell) {
  for (std::string_view name : kWebViewCommands) {
    shell.commands().add(std::string(name), [views = shell.web_views()](const CommandRequest& req, Responder r) {
      auto call = decode(req);
      if (!call.ok()) return r.error(std::move(call).error());
      views.run(std::move(*call), std::move(r));
    });
  }
}

}  // namespace quarn::shell
