// The window plugin (always the window "main") and the window-state plugin.

#include "shell/g_owned.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

constexpr const char* kStateBusy = "too many window-state operations are waiting";

// Made on first use and then shared by saving and restoring, so file work from the two goes
// through one worker. Until then core.state_files stays null, which finish_window_state reads as
// nothing to wait for.
SerialWorker& state_worker(ShellCore& core) {
  if (!core.state_files) core.state_files = std::make_unique<SerialWorker>("quarn-shell-state", "the window-state file");
  return *core.state_files;
}

json::Value size_value(int w, int h) {
  json::Object o;
  o.insert_or_assign("width", w);
  o.insert_or_assign("height", h);
  return json::Value(std::move(o));
}

json::Value position_value(int x, int y) {
  json::Object o;
  o.insert_or_assign("x", x);
  o.insert_or_assign("y", y);
  return json::Value(std::move(o));
}

// Registers an operation that needs the window; without one it fails.
void add_window_op(ShellCore& core, const char* op, std::function<json::Value(ShellCore&, GtkWindow*)> body) {
  // The prefix completes the command name: "show" is registered as "plugin:window|show".
  core.commands.add(std::string("plugin:window|") + op,
                    [&core, body = std::move(body)](const CommandRequest&, Responder r) {
                      // Checked on each call rather than at registration, so a body can use its
                      // window pointer without a test of its own.
                      if (core.window == nullptr) return r.error("window not found");
                      r.ok(body(core, core.window));
                    });
}

}  // namespace

// Calls `done`, if given, once: here when there is no path or the worker takes no more work,
// otherwise on the worker after the write. A caller must therefore expect it on either thread.
void save_window_state_soon(ShellCore& core, std::function<void(Status)> done) {
  auto path = window_state_path(core.context.identity.identifier);
  if (!path.ok()) {
    if (done) done(fail(path.error()));
    return;
  }
  // The state as it is now, before the window may be hidden or gone.
  bool posted = state_worker(core).post(
      [path = *path, label = std::string(core.context.window.label), geometry = core.geometry, done] {
        Status st = save_window_state(path, label, geometry);
        if (done) done(std::move(st));
      });
  // A refused post never runs its lambda, so the failure is answered here; this is why the lambda
  // copies `done` instead of moving it.
  if (!posted && done) done(fail(kStateBusy));
}

// True at once when no state work was ever asked for; otherwise the worker's own result for the
// given grace.
bool finish_window_state(ShellCore& core, std::chrono::milliseconds grace) {
  return !core.state_files || core.state_files->finish(grace);
}

void register_window_plugins(ShellCore& core) {
  add_window_op(core, "show", [](ShellCore&, GtkWindow* w) {
    gtk_widget_show(GTK_WIDGET(w));
    return json::Value(nullptr);
  });
  add_window_op(core, "hide", [](ShellCore&, GtkWindow* w) {
    gtk_widget_hide(GTK_WIDGET(w));
    return json::Value(nullptr);
  });
  add_window_op(core, "set_focus", [](ShellCore& c, GtkWindow* w) {
    gtk_window_present(w);
    // Presenting the window does not choose a widget in it, so the page's view takes the keyboard
    // focus here.
    if (c.main_view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(c.main_view));
    return json::Value(nullptr);
  });
  // The shared reference keeps the widget valid until the idle callback runs, even if something
  // else lets go of the window first.
  add_window_op(core, "destroy", [](ShellCore&, GtkWindow* w) {
    // After the answer: the page that asked is destroyed with the window.
    idle_once(G_PRIORITY_DEFAULT_IDLE,
              [held = GRef<GtkWindow>::share(w)] { gtk_widget_destroy(GTK_WIDGET(held.get())); });
    return json::Value(nullptr);
  });
  add_window_op(core, "title", [](ShellCore&, GtkWindow* w) {
    const char* t = gtk_window_get_title(w);
    // GTK gives null for a window without a title, and a std::string must not be built from null.
    return json::Value(std::string(t ? t : ""));
  });
  add_window_op(core, "is_maximized", [](ShellCore&, GtkWindow* w) { return json::Value(gtk_window_is_maximized(w) != 0); });
  // Taken from the tracked geometry, as GTK 3 has no getter for this state.
  add_window_op(core, "is_fullscreen", [](ShellCore& c, GtkWindow*) { return json::Value(c.geometry.fullscreen); });
  add_window_op(core, "is_visible", [](ShellCore&, GtkWindow* w) { return json::Value(gtk_widget_get_visible(GTK_WIDGET(w)) != 0); });
  add_window_op(core, "is_focused", [](ShellCore&, GtkWindow* w) { return json::Value(gtk_window_has_toplevel_focus(w) != 0); });
  add_window_op(core, "is_decorated", [](ShellCore&, GtkWindow* w) { return json::Value(gtk_window_get_decorated(w) != 0); });
  add_window_op(core, "is_resizable", [](ShellCore&, GtkWindow* w) { return json::Value(gtk_window_get_resizable(w) != 0); });
  add_window_op(core, "scale_factor", [](ShellCore&, GtkWindow* w) {
    return json::Value(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
  });
  // GTK counts in logical units and the page gets device pixels: 800 by 600 at scale 2 is answered
  // as 1600 by 1200.
  add_window_op(core, "inner_size", [](ShellCore&, GtkWindow* w) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return size_value(width * s, height * s);
  });
  // Includes the window manager's frame. A window not yet realized has no GdkWindow, so the zeroed
  // rectangle gives 0 by 0.
  add_window_op(core, "outer_size", [](ShellCore&, GtkWindow* w) {
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    GdkRectangle frame{};
    if (gw != nullptr) gdk_window_get_frame_extents(gw, &frame);
    return size_value(frame.width * s, frame.height * s);
  });
  add_window_op(core, "outer_position", [](ShellCore&, GtkWindow* w) {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return position_value(x * s, y * s);
  });
  // The window manager carries out the change later, so is_maximized asked straight after may
  // still give the old state.
  add_window_op(core, "internal_toggle_maximize", [](ShellCore&, GtkWindow* w) {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return json::Value(nullptr);
  });

  core.commands.add("plugin:window-state|filename",
                    [](const CommandRequest&, Responder r) { r.ok(std::string(kWindowStateFile)); });
  core.commands.add("plugin:window-state|save_window_state", [&core](const CommandRequest&, Responder r) {
    save_window_state_soon(core, [r](Status st) {
      if (!st.ok()) return r.error(st.error());
      r.ok();
    });
  });
  // The file is read on the state worker; the window is moved back here.
  core.commands.add("plugin:window-state|restore_state", [&core](const CommandRequest&, Responder r) {
    auto path = window_state_path(core.context.identity.identifier);
    if (!path.ok()) return r.error(path.error());
    bool posted = state_worker(core).post([&core, path = *path, label = std::string(core.context.window.label), r] {
      auto saved = load_window_state(path, label);
      post_to_main([&core, saved, r] {
        // Tested again because the window may have gone while the file was being read.
        if (saved && core.window != nullptr) {
          // Saved numbers go to GTK unscaled, unlike those inner_size answers, so they must be in
          // logical units.
          gtk_window_resize(core.window, saved->width, saved->height);
          if (saved->has_position) gtk_window_move(core.window, saved->x, saved->y);
        }
        // Having no saved state, or no window any more, still counts as success.
        r.ok();
      });
    });
    if (!posted) r.error(kStateBusy);
  });
}

}  // namespace quarn::shell
