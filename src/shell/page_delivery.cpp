// Drains the outbox into the main view: scripts, and byte messages either
// as raw bytes to the page extension (once it has said it runs) or as
// Base64 to a script. A few deliveries are in flight at once (each costs a
// round trip to the web process), each of bounded size so one burst never
// holds the main loop long.

#include "shell/g_owned.h"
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

// Ends one delivery and sends more; a delivery that ends after the shell
// has no core to go back to.
template <typename Answer, Answer* (*finish)(WebKitWebView*, GAsyncResult*, GError**)>
std::pair<GAsyncReadyCallback, gpointer> on_done(ShellCore& core) {
  return when_ready([weak = core.weak_from_this()](GObject* source, GAsyncResult* result) {
    GRef<Answer>::adopt(finish(WEBKIT_WEB_VIEW(source), result, nullptr));
    auto core = weak.lock();
    if (!core) return;
    --core->in_flight;
    drain_outbox(*core);
  });
}

// The text or bytes handed over without a copy (a string with its NUL).
GVariant* held_variant(const GVariantType* type, std::string text) {
  gsize size = text.size() + (g_variant_type_equal(type, G_VARIANT_TYPE_STRING) ? 1 : 0);
  OwnedBytes bytes(held_bytes(std::move(text), size));
  return g_variant_new_from_bytes(type, bytes.get(), TRUE);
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
      auto [done, data] = on_done<WebKitUserMessage, webkit_web_view_send_message_to_page_finish>(core);
      webkit_web_view_send_message_to_page(
          core.main_view, webkit_user_message_new(kPageBridgeBytes.data(), raw_arguments(*next)), nullptr, done, data);
    } else if (next->is_bytes) {
      auto [done, data] = on_done<JSCValue, webkit_web_view_call_async_javascript_function_finish>(core);
      webkit_web_view_call_async_javascript_function(core.main_view, kBytesCall.data(),
                                                     static_cast<gssize>(kBytesCall.size()), bytes_arguments(*next),
                                                     nullptr, nullptr, nullptr, done, data);
    } else {
      auto [done, data] = on_done<JSCValue, webkit_web_view_evaluate_javascript_finish>(core);
      webkit_web_view_evaluate_javascript(core.main_view, next->script.data(),
                                          static_cast<gssize>(next->script.size()), nullptr, nullptr, nullptr, done,
                                          data);
    }
  }
}

void take_raw_page_bytes(ShellCore& core) {
  g_signal_connect(core.main_view, "user-message-received", G_CALLBACK(on_page_message), &core);
}

void install_page_delivery(ShellCore& core) {
  // The wake comes from the sending thread, which may send after the shell
  // ended: it holds the core only weakly, and the drain looks on the main
  // thread, where the core ends, whether it is still there.
  core.outbox = std::make_shared<PageOutbox>([weak = core.weak_from_this()] {
    idle_once(G_PRIORITY_DEFAULT, [weak] {
      if (auto core = weak.lock()) drain_outbox(*core);
    });
  });
}

}  // namespace quarn::shell
