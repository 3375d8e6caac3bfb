// The application protocol: one custom scheme serves the page from the asset
// table and carries the page's commands whose request or answer is bytes as
// POSTs (JSON commands travel on the main view's message handler, and may
// come here too).

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "json/json.h"
#include "shell/command_gate.h"
#include "shell/g_owned.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

constexpr std::string_view kCommandPrefix = "/__cmd/";
constexpr std::size_t kReadChunk = 64 * 1024;

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body) {
  OwnedBytes bytes(held_bytes(std::move(body)));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), status, status == 200 ? "OK" : "Bad Request");
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // fetch() sees only the headers given here, not the content type above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_answer(WebKitURISchemeRequest* request, CommandAnswer answer) {
  switch (answer.kind) {
    case CommandAnswer::Kind::json:
      finish(request, 200, "application/json", json::write(answer.value));
      break;
    case CommandAnswer::Kind::json_text:
      finish(request, 200, "application/json", std::move(answer.text));
      break;
    case CommandAnswer::Kind::bytes:
      finish(request, 200, "application/octet-stream", std::move(answer.text));
      break;
    case CommandAnswer::Kind::error:
      finish(request, 400, "text/plain; charset=utf-8", std::move(answer.text));
      break;
  }
}

// Read straight into the body's own room, which doubles as it fills, so a
// file chunk is copied once on the main thread, not through a buffer.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  gssize n = 0;
  do {
    std::size_t have = body.size();
    std::size_t room = std::max(kReadChunk, have);
    body.resize(have + room);
    n = g_input_stream_read(stream.get(), body.data() + have, room, nullptr, nullptr);
    body.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
  } while (n > 0);
  return body;
}

std::map<std::string, std::string> read_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        std::string key(name);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
      },
      &out);
  return out;
}

std::string unescape(std::string_view text) {
  return take_text(g_uri_unescape_string(std::string(text).c_str(), nullptr)).value_or(std::string(text));
}

void dispatch(ShellCore& core, WebKitURISchemeRequest* request, std::string name) {
  // Only the main view, showing the application's own page, reaches commands.
  bool from_main = webkit_uri_scheme_request_get_web_view(request) == core.main_view && core.main_view;
  bool local = from_main && main_view_is_local(core);
  std::map<std::string, std::string> headers = read_headers(request);
  auto origin = headers.find("origin");
  if (origin != headers.end() && origin->second != kAppOrigin) local = false;

  Admission admitted = admit_command(core, name, from_main && local);
  if (admitted.handler == nullptr) {
    finish(request, admitted.status, "text/plain; charset=utf-8", std::move(admitted.refusal));
    return;
  }

  CommandRequest call;
  call.name = name;
  std::string body = read_body(request);
  auto type = headers.find("content-type");
  bool is_json = type == headers.end() || type->second.starts_with("application/json");
  if (is_json) {
    auto args = command_args(name, body);
    if (!args.ok()) {
      finish(request, 400, "text/plain; charset=utf-8", std::move(args).error());
      return;
    }
    call.args = std::move(*args);
  } else {
    call.raw = true;
    call.body = std::move(body);
  }
  // A command that reads headers reads them before it looks at the body,
  // whatever the body's kind.
  call.headers = std::move(headers);

  // Finished on the main thread: at once when answered there, else queued.
  // The reference moves along, so WebKit's request is let go there too.
  Responder responder([held = GRef<WebKitURISchemeRequest>::share(request)](CommandAnswer answer) mutable {
    post_to_main([held = std::move(held), answer = std::move(answer)]() mutable {
      finish_answer(held.get(), std::move(answer));
    });
  });
  (*admitted.handler)(std::move(call), std::move(responder));
}

void finish_error(WebKitURISchemeRequest* request, const std::string& text) {
  OwnedError err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

void finish_asset(WebKitURISchemeRequest* request, Result<ServedAsset> asset) {
  if (!asset.ok()) return finish_error(request, asset.error());
  finish(request, 200, asset->content_type, std::move(asset->bytes));
}

// An asset is decompressed on the asset worker, which for the page's bundle
// takes long enough to be felt, and the request finished back on the main
// thread.
void serve_asset(ShellCore& core, WebKitURISchemeRequest* request, std::string path) {
  if (!core.assets) core.assets = std::make_unique<SerialWorker>("quarn-shell-assets", "the page's assets");
  bool posted = core.assets->post([&core, held = GRef<WebKitURISchemeRequest>::share(request), path]() mutable {
    auto asset = resolve_asset(core.context.assets, path);
    post_to_main([held = std::move(held), asset = std::move(asset)]() mutable {
      finish_asset(held.get(), std::move(asset));
    });
  });
  if (posted) return;
  // A full queue still serves the page, here.
  finish_asset(request, resolve_asset(core.context.assets, path));
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "";
  if (uri == nullptr || !std::string_view(uri).starts_with(std::string(kAppOrigin) + "/")) {
    return finish_error(request, "unknown host");
  }
  if (path.starts_with(kCommandPrefix)) {
    dispatch(core, request, unescape(path.substr(kCommandPrefix.size())));
    return;
  }
  serve_asset(core, request, std::string(path));
}

}  // namespace

bool main_view_is_local(const ShellCore& core) {
  if (core.main_view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(core.main_view);
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

void install_scheme(ShellCore& core) {
  webkit_web_context_register_uri_scheme(core.page_context, std::string(kAppScheme).c_str(), on_request, &core,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.page_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

}  // namespace quarn::shell
