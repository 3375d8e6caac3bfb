// The clipboard plugin: text both ways and images read as RGBA.

#include "common/base64.h"
#include "shell/g_owned.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// The caller keeps its own reference to `pixbuf`: share() adds one for an image that has alpha
// already, adopt() takes over the new image that gdk_pixbuf_add_alpha returns.
json::Value image_value(GdkPixbuf* pixbuf) {
  // Normalise to 8-bit RGBA rows without padding.
  auto rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GRef<GdkPixbuf>::share(pixbuf)
                                               : GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  int w = gdk_pixbuf_get_width(rgba.get());
  int h = gdk_pixbuf_get_height(rgba.get());
  int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(w) * h * 4);
  // Rows start `stride` bytes apart, which can be more than the w * 4 bytes of their pixels, so
  // each is copied by itself: a row 3 pixels wide gives 12 bytes whatever its stride.
  for (int y = 0; y < h; ++y) bytes.append(reinterpret_cast<const char*>(pixels + y * stride), static_cast<std::size_t>(w) * 4);
  json::Object o;
  o.insert_or_assign("width", w);
  o.insert_or_assign("height", h);
  o.insert_or_assign("rgba", base64_encode(bytes));
  return json::Value(std::move(o));
}

}  // namespace

void register_clipboard_plugins(ShellCore& core) {
  core.commands.add("plugin:clipboard-manager|read_text", [](const CommandRequest&, Responder r) {
    // GTK delivers the text later, after this handler has returned, so the callback holds its own
    // copy of the responder. A clipboard without text answers null, not an error.
    auto [received, data] = once_callback<void(GtkClipboard*, const gchar*)>([r](GtkClipboard*, const gchar* text) {
      r.ok(text ? json::Value(std::string(text)) : json::Value(nullptr));
    });
    gtk_clipboard_request_text(clipboard(), received, data);
  });
  core.commands.add("plugin:clipboard-manager|write_text", [](const CommandRequest& req, Responder r) {
    auto text = arg_string(req.args, "text");
    if (!text.ok()) return r.error(text.error());
    gtk_clipboard_set_text(clipboard(), text->data(), static_cast<gint>(text->size()));
    // Asks the clipboard manager to keep the text, so that it can still be pasted after the
    // application has quit.
    gtk_clipboard_store(clipboard());
    r.ok();
  });
  core.commands.add("plugin:clipboard-manager|read_image", [](const CommandRequest&, Responder r) {
    auto [received, data] = once_callback<void(GtkClipboard*, GdkPixbuf*)>([r](GtkClipboard*, GdkPixbuf* pixbuf) {
      r.ok(pixbuf ? image_value(pixbuf) : json::Value(nullptr));
    });
    gtk_clipboard_request_image(clipboard(), received, data);
  });
}

}  // namespace quarn::shell
