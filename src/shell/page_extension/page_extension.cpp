// The shell's half inside the web process of the main view: byte-channel
// messages arrive here as raw bytes and reach the page's hooks as Uint8Arrays
// with one plain copy, so no Base64 and no text conversion stands between a
// terminal's output, or a file's chunk, and the page. The other way, the
// page's raw calls (a file chunk it writes or pushes) leave through
// __QUARN_RAW__(text, bytes, done) as one message to the shell, the bytes
// copied once into a memory file the message hands over, and `done`
// (ok, text) gets the shell's answer.
//
// It only ever runs in the main view's web processes (the child views have a
// web context without it) and acts only on the application's own page.

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kHello = "quarn-page-bridge";
constexpr const char* kBytes = "quarn-channel-bytes";
constexpr const char* kAppPrefix = "quarn://app/";
constexpr const char* kFrameKey = "quarn-main-frame";
constexpr const char* kRawCall = "quarn-raw-call";
constexpr const char* kRawName = "__QUARN_RAW__";

bool is_app_page(const char* uri) { return uri != nullptr && std::strncmp(uri, kAppPrefix, std::strlen(kAppPrefix)) == 0; }

// The array `bytes` are copied into: the one the page's hooks offer for the
// channel (`place`, when it is a Uint8Array of exactly that size), else a
// new one. Either way the copy is a plain one into the page's own heap:
// JavaScriptCore keeps typed arrays in a cage of its own, so foreign memory
// cannot back them; an offered array also spares the new one's zero-filling.
JSCValue* target_array(JSCContext* context, JSCValue* hooks, guint32 channel, gsize size) {
  if (size > 0 && size <= G_MAXUINT32) {
    JSCValue* offered = jsc_value_object_invoke_method(hooks, "place", G_TYPE_UINT, channel, G_TYPE_UINT,
                                                       static_cast<guint>(size), G_TYPE_NONE);
    jsc_context_clear_exception(context);
    if (offered != nullptr) {
      gsize length = 0;
      if (jsc_value_is_typed_array(offered) && jsc_value_typed_array_get_type(offered) == JSC_TYPED_ARRAY_UINT8 &&
          jsc_value_typed_array_get_data(offered, &length) != nullptr && length == size)
        return offered;
      g_object_unref(offered);
    }
  }
  return jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
}

// {u: <Uint8Array holding a copy of `bytes`>}.
JSCValue* message_value(JSCContext* context, JSCValue* hooks, guint32 channel, GBytes* bytes) {
  gsize size = 0;
  gconstpointer data = g_bytes_get_data(bytes, &size);
  JSCValue* view = target_array(context, hooks, channel, size);
  if (size > 0) std::memcpy(jsc_value_typed_array_get_data(view, nullptr), data, size);
  g_bytes_unref(bytes);
  JSCValue* message = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(message, "u", view);
  g_object_unref(view);
  return message;
}

// Each page's main frame, as the script world announces it (weakly held).
struct PageFrame {
  WebKitFrame* frame = nullptr;
};

PageFrame& page_frame(WebKitWebPage* page) {
  auto* held = static_cast<PageFrame*>(g_object_get_data(G_OBJECT(page), kFrameKey));
  if (held == nullptr) {
    held = new PageFrame;
    g_object_set_data_full(G_OBJECT(page), kFrameKey, held, [](gpointer p) {
      auto* h = static_cast<PageFrame*>(p);
      if (h->frame != nullptr) g_object_remove_weak_pointer(G_OBJECT(h->frame), reinterpret_cast<gpointer*>(&h->frame));
      delete h;
    });
  }
  return *held;
}

// The shell's answer to one raw call, handed to the call's `done`.
void on_raw_reply(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* done = static_cast<JSCValue*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  gboolean ok = FALSE;
  const char* text = "the shell's answer to a raw call was not understood";
  if (reply == nullptr) {
    text = error != nullptr ? error->message : "a raw call got no answer";
  } else if (GVariant* params = webkit_user_message_get_parameters(reply);
             params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
    g_variant_get(params, "(b&s)", &ok, &text);
  }
  JSCValue* returned = jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE);
  if (returned != nullptr) g_object_unref(returned);
  // A throwing `done` is the page's business.
  jsc_context_clear_exception(jsc_value_get_context(done));
  if (reply != nullptr) g_object_unref(reply);
  if (error != nullptr) g_error_free(error);
  g_object_unref(done);
}

// The bytes in a memory file of their own, which the message carries as a
// descriptor: a message's own bytes cross to the shell several times slower
// than one copy in and one out of such a file. -1 when none can be made.
int memory_file(const char* data, gsize size) {
  int fd = memfd_create("quarn-raw-call", MFD_CLOEXEC);
  if (fd < 0) return -1;
  gsize done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<gsize>(n);
  }
  return fd;
}

// __QUARN_RAW__(text, bytes, done): the text and a copy of the bytes go to
// the shell; nothing is sent for any other arguments, nor from a page that
// is not the application's.
void raw_call(GPtrArray* args, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  JSCContext* context = jsc_context_get_current();
  auto* text = args->len == 3 ? static_cast<JSCValue*>(args->pdata[0]) : nullptr;
  auto* bytes = args->len == 3 ? static_cast<JSCValue*>(args->pdata[1]) : nullptr;
  auto* done = args->len == 3 ? static_cast<JSCValue*>(args->pdata[2]) : nullptr;
  if (text == nullptr || !jsc_value_is_string(text) || !jsc_value_is_typed_array(bytes) ||
      jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8 || !jsc_value_is_function(done)) {
    jsc_context_throw(context, "__QUARN_RAW__ takes a text, a Uint8Array and a function");
    return;
  }
  if (!is_app_page(webkit_web_page_get_uri(page))) {
    jsc_context_throw(context, "raw calls come only from the application's page");
    return;
  }
  char* call = jsc_value_to_string(text);
  gsize length = 0;
  const char* start = static_cast<const char*>(jsc_value_typed_array_get_data(bytes, &length));
  WebKitUserMessage* message = nullptr;
  if (int fd = memory_file(start, length); fd >= 0) {
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
    message = webkit_user_message_new_with_fd_list(kRawCall, g_variant_new("(st)", call, static_cast<guint64>(length)),
                                                   fds);
    g_object_unref(fds);
  } else {
    GBytes* copy = g_bytes_new(length > 0 ? start : nullptr, length);
    message = webkit_user_message_new(
        kRawCall, g_variant_new("(s@ay)", call, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, copy, TRUE)));
    g_bytes_unref(copy);
  }
  g_free(call);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_raw_reply, g_object_ref(done));
}

void offer_raw_calls(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  if (!is_app_page(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* call = jsc_value_new_function_variadic(context, kRawName, G_CALLBACK(raw_call), g_object_ref(page),
                                                   g_object_unref, G_TYPE_NONE);
  jsc_context_set_value(context, kRawName, call);
  g_object_unref(call);
  g_object_unref(context);
}

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  offer_raw_calls(world, page, frame);
  PageFrame& held = page_frame(page);
  if (held.frame == frame) return;
  if (held.frame != nullptr) g_object_remove_weak_pointer(G_OBJECT(held.frame), reinterpret_cast<gpointer*>(&held.frame));
  held.frame = frame;
  g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&held.frame));
}

void deliver(WebKitWebPage* page, GVariant* params) {
  if (!is_app_page(webkit_web_page_get_uri(page))) return;
  WebKitFrame* frame = page_frame(page).frame;
  if (frame == nullptr) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* hooks = jsc_context_get_value(context, "__QUARN__");
  if (jsc_value_is_object(hooks)) {
    guint32 channel = 0;
    GVariant* chunks = nullptr;
    g_variant_get(params, "(u@aay)", &channel, &chunks);
    GPtrArray* list = g_ptr_array_new_with_free_func(g_object_unref);
    GVariantIter iter;
    g_variant_iter_init(&iter, chunks);
    while (GVariant* chunk = g_variant_iter_next_value(&iter)) {
      g_ptr_array_add(list, message_value(context, hooks, channel, g_variant_get_data_as_bytes(chunk)));
      g_variant_unref(chunk);
    }
    g_variant_unref(chunks);
    JSCValue* messages = jsc_value_new_array_from_garray(context, list);
    g_ptr_array_unref(list);
    JSCValue* result = jsc_value_object_invoke_method(hooks, "channel", G_TYPE_UINT, channel, JSC_TYPE_VALUE,
                                                      messages, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
    g_object_unref(messages);
    // A throwing handler is the page's business; the next delivery goes on.
    jsc_context_clear_exception(context);
  }
  g_object_unref(hooks);
  g_object_unref(context);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kBytes) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(uaay)"))) deliver(page, params);
  // The answer tells the shell the page has taken the delivery.
  webkit_user_message_send_reply(message, webkit_user_message_new(kBytes, nullptr));
  return TRUE;
}

void on_page(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kHello, nullptr), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared), nullptr);
}
