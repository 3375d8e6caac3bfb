// Drains the outbox into the main view: scripts, and byte messages either
// as raw bytes to the page extension (once it has said it runs) or as
// Base64 to a script. A few deliveries are in flight at once (each costs a
// round trip to the web process), each of bounded size so one burst never
// holds the main loop long.

#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

// The page extension's messages (page_extension/).
constexpr std::string_view kPageBridgeHello = "quarn-page-bridge";
constexpr std::string_view kPageBridgeBytes = "quarn-channel-bytes";

constexpr int kMaxInFlight = 8;
constexpr std::size_t kScriptLimit = 256 * 1024;

// The messages arrive as one string so that the call's arguments are plain
// values: nothing of the bytes is parsed as source.
constexpr std::string_view kBytesCall =
    "const q = window.__QUARN__;"
    "if (q) q.channel(id, m.split(',').map((b) => ({b})));";

// Ends one delivery (`finish` is the call's own finisher) and sends more.
template <typename Answer, Answer* (*finish)(WebKitWebView*, GAsyncResult*, GError**)>
void on_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  Answer* answer = finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (answer != nullptr) g_object_unref(answer);
  --core.in_flight;
  drain_outbox(core);
}

// The text or bytes handed over without a copy (a string with its NUL).
GVariant* held_variant(const GVariantType* type, std::string text) {
  auto* held = new std::string(std::move(text));
  gsize size = held->size() + (g_variant_type_equal(type, G_VARIANT_TYPE_STRING) ? 1 : 0);
  return g_variant_new_from_data(type, held->c_str(), size, TRUE,
                                 [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

GVariant* bytes_arguments(PageOutbox::Delivery& d) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_uint32(d.channel));
  g_variant_builder_add(&args, "{sv}", "m", held_variant(G_VARIANT_TYPE_STRING, std::move(d.base64_list)));
  return g_variant_builder_end(&args);
}

// (channel, [bytes]) for the page extension: one message.
GVariant* raw_arguments(PageOutbox::Delivery& d) {
  GVariantBuilder chunks;
  g_variant_builder_init(&chunks, G_VARIANT_TYPE("aay"));
  g_variant_builder_add_value(&chunks, held_variant(G_VARIANT_TYPE_BYTESTRING, std::move(d.bytes)));
  return g_variant_new("(u@aay)", d.channel, g_variant_builder_end(&chunks));
}

// The page extension says so once its web process runs: from then on bytes
// go to it raw.
gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) != kPageBridgeHello) return FALSE;
  static_cast<ShellCore*>(data)->outbox->take_raw_bytes();
  return TRUE;
}

}  // namespace

void drain_outbox(ShellCore& core) {
  if (core.main_view == nullptr) return;
  while (core.in_flight < kMaxInFlight) {
    auto next = core.outbox->take(kScriptLimit);
    if (!next) return;
    ++core.in_flight;
    if (next->is_bytes && next->raw) {
      webkit_web_view_send_message_to_page(core.main_view,
                                           webkit_user_message_new(kPageBridgeBytes.data(), raw_arguments(*next)),
                                           nullptr,
                                           on_done<WebKitUserMessage, webkit_web_view_send_message_to_page_finish>, &core);
    } else if (next->is_bytes) {
      webkit_web_view_call_async_javascript_function(core.main_view, kBytesCall.data(),
                                                     static_cast<gssize>(kBytesCall.size()), bytes_arguments(*next),
                                                     nullptr, nullptr, nullptr,
                                                     on_done<JSCValue, webkit_web_view_call_async_javascript_function_finish>, &core);
    } else {
      webkit_web_view_evaluate_javascript(core.main_view, next->script.data(),
                                          static_cast<gssize>(next->script.size()), nullptr, nullptr, nullptr,
                                          on_done<JSCValue, webkit_web_view_evaluate_javascript_finish>, &core);
    }
  }
}

void take_raw_page_bytes(ShellCore& core) {
  g_signal_connect(core.main_view, "user-message-received", G_CALLBACK(on_page_message), &core);
}

void install_page_delivery(ShellCore& core) {
  core.outbox = std::make_shared<PageOutbox>([&core] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          drain_outbox(*static_cast<ShellCore*>(data));
          return G_SOURCE_REMOVE;
        },
        &core, nullptr);
  });
}

}  // namespace quarn::shell
