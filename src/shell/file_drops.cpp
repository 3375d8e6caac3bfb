// Files dragged onto a view from outside the application are the shell's,
// not the page's: the view never sees them (no navigation to the file, no
// DOM drop), and the shell reports the drag to the main view as events:
//   window:drag-enter {paths, position}, window:drag-over {position},
//   window:drag-drop {paths, position}, window:drag-leave null
// with positions in physical pixels relative to the main view. Drags that start
// inside the page (its own drag and drop) and drags without files stay the
// view's.

#include <string>
#include <vector>

#include "shell/g_owned.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kStateKey = "quarn-file-drop";

struct DropState {
  ShellCore* core = nullptr;
  GdkDragContext* drag = nullptr;      // the drag being tracked, not owned
  GdkDragContext* awaiting = nullptr;  // the drag whose paths were asked for
  bool entered = false;                // its paths arrived and were reported
  bool dropping = false;
  json::Value paths;
  guint pending_leave = 0;
  int x = -1, y = -1;

  DropState() = default;
  DropState(const DropState&) = delete;
  DropState& operator=(const DropState&) = delete;
  // Gone with its view: a leave still pending would find nothing.
  ~DropState() {
    if (pending_leave != 0) g_source_remove(pending_leave);
  }
};

bool offers_files(GdkDragContext* drag) {
  // A drag the page started has a source widget in this process.
  if (gtk_drag_get_source_widget(drag) != nullptr) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// Relative to the main view, so a drop on a child view reads like one on
// the page beneath it.
json::Value position_value(const ShellCore& core, GtkWidget* view, int x, int y) {
  if (core.main_view != nullptr && view != GTK_WIDGET(core.main_view)) {
    (void)gtk_widget_translate_coordinates(view, GTK_WIDGET(core.main_view), x, y, &x, &y);
  }
  int scale = gtk_widget_get_scale_factor(view);
  json::Object o;
  o.insert_or_assign("x", x * scale);
  o.insert_or_assign("y", y * scale);
  return json::Value(std::move(o));
}

// Local files only: other addresses in the list name nothing the shell can
// hand over as a path.
json::Value paths_value(GtkSelectionData* data) {
  json::Value::Array paths;
  GOwned<gchar*, g_strfreev> uris(gtk_selection_data_get_uris(data));
  for (gchar** u = uris.get(); u != nullptr && *u != nullptr; ++u) {
    if (auto path = take_text(g_filename_from_uri(*u, nullptr, nullptr))) paths.emplace_back(std::move(*path));
  }
  return json::Value(std::move(paths));
}

void reset(DropState& s) {
  s.drag = nullptr;
  s.entered = s.dropping = false;
  s.paths = nullptr;
  s.x = s.y = -1;
}

void cancel_leave(DropState& s) {
  if (s.pending_leave != 0) g_source_remove(s.pending_leave);
  s.pending_leave = 0;
}

// Asked once per drag, on its first motion; the drop reuses the answer.
void ask_for_paths(GtkWidget* view, DropState& s, GdkDragContext* drag, guint time) {
  s.awaiting = drag;
  gtk_drag_get_data(view, drag, gdk_atom_intern_static_string(kUriList), time);
}

void emit_with_paths(DropState& s, GtkWidget* view, std::string_view event) {
  json::Object p;
  p.insert_or_assign("paths", s.paths);
  p.insert_or_assign("position", position_value(*s.core, view, s.x, s.y));
  s.core->outbox->emit(event, json::Value(std::move(p)));
}

void finish_drop(DropState& s, GtkWidget* view, GdkDragContext* drag, guint time) {
  emit_with_paths(s, view, "window:drag-drop");
  gtk_drag_finish(drag, TRUE, FALSE, time);
  reset(s);
}

gboolean on_motion(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!offers_files(drag)) return FALSE;
  cancel_leave(s);
  if (s.drag != drag) {
    reset(s);
    s.drag = drag;
  }
  if (s.awaiting != drag && !s.entered) {
    s.x = x;
    s.y = y;
    ask_for_paths(view, s, drag, time);
  } else if (s.entered && (x != s.x || y != s.y)) {
    s.x = x;
    s.y = y;
    json::Object p;
    p.insert_or_assign("position", position_value(*s.core, view, x, y));
    s.core->outbox->emit("window:drag-over", json::Value(std::move(p)));
  }
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drop(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!offers_files(drag)) return FALSE;
  cancel_leave(s);
  if (s.drag != drag) reset(s);
  s.drag = drag;
  s.dropping = true;
  s.x = x;
  s.y = y;
  if (s.entered) {
    finish_drop(s, view, drag, time);
  } else if (s.awaiting != drag) {
    ask_for_paths(view, s, drag, time);
  }
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (drag != s.awaiting) return;
  s.awaiting = nullptr;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  if (drag != s.drag) return;  // the drag left meanwhile
  s.paths = paths_value(selection);
  s.entered = true;
  emit_with_paths(s, view, "window:drag-enter");
  if (s.dropping) finish_drop(s, view, drag, time);
}

void on_leave(GtkWidget* view, GdkDragContext* drag, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (drag != s.drag) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  // GTK announces a leave just before every drop; only a leave that no drop
  // follows in the same turn of the main loop is one.
  cancel_leave(s);
  s.pending_leave = g_idle_add(
      [](gpointer p) -> gboolean {
        auto& s = *static_cast<DropState*>(p);
        s.pending_leave = 0;
        if (!s.dropping) {
          if (s.entered) s.core->outbox->emit("window:drag-leave", nullptr);
          reset(s);
        }
        return G_SOURCE_REMOVE;
      },
      &s);
}

}  // namespace

void take_file_drops(ShellCore& core, GtkWidget* view) {
  auto [state, free] = handed<DropState>();
  state->core = &core;
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, free);
  // Connected handlers run before the view's own, and a handled motion or
  // drop ends the signal there.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
}

}  // namespace quarn::shell
