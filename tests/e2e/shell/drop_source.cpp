// A drag source of files for the window tests, so that a drop reaches the
// shell over the real X drag-and-drop protocol: a small window at (x, y)
// that offers the given paths as a URI list when dragged with the first
// button. It prints "ready" once shown, "action copy" (or none) each time
// the drop target's answer changes what a release would do, and "ended" when
// a drag ends, then quits.
//
//   quarn_drop_source <x> <y> <path>...

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

char** g_uris = nullptr;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, g_uris);
}

// The target's status reached this side: a release now drops with it.
void on_action(GdkDragContext*, GdkDragAction action, gpointer) {
  std::printf("action %s\n", action == GDK_ACTION_COPY ? "copy" : action == 0 ? "none" : "other");
  std::fflush(stdout);
}

void on_begin(GtkWidget*, GdkDragContext* drag, gpointer) {
  g_signal_connect(drag, "action-changed", G_CALLBACK(on_action), nullptr);
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("ended\n");
  std::fflush(stdout);
  gtk_main_quit();
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <x> <y> <path>...\n", argv[0]);
    return 2;
  }
  g_uris = g_new0(char*, argc - 2);
  for (int i = 3; i < argc; ++i) g_uris[i - 3] = g_filename_to_uri(argv[i], nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drop source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(window, "drag-begin", G_CALLBACK(on_begin), nullptr);
  g_signal_connect(window, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_strfreev(g_uris);
  return 0;
}
