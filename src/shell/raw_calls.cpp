// The page's raw calls through the page extension (page_extension/): a call
// whose body is bytes (a file chunk the page writes or pushes) arrives as one
// user message, "quarn-raw-call" with (text, bytes), the text
// {"cmd": name, "headers": {name: text}}, and is answered by the message's
// reply, (true, JSON text) or (false, the failure's text). The bytes come in
// a memory file the message hands over, (text, size), and cost a chunk one
// copy into the file and one out of it, where a POST on the scheme or the
// message's own bytes take several times as long to cross; a page extension
// that can make no such file sends (text, bytes). The calls are
// admitted as the scheme admits them: only while the main view shows the
// application's own page, and only the main view's web process, which alone
// loads the extension, sends them.

#include "shell/raw_calls.h"

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "json/json.h"
#include "shell/command_gate.h"
#include "shell/g_owned.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

constexpr const char* kRawCall = "quarn-raw-call";

// The bytes of a memory file the message handed over: `size` of them from
// its start, which must be a regular file that holds them.
Result<std::string> file_bytes(WebKitUserMessage* message, std::uint64_t size) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return fail("invalid raw call: no file of bytes");
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return fail("invalid raw call: no file of bytes");
  struct stat st {};
  std::string body;
  bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= size;
  if (whole) body.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (whole && got < body.size()) {
    ssize_t n = ::pread(fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) whole = false;
    else got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!whole) return fail("invalid raw call: its file does not hold its bytes");
  return body;
}

}  // namespace

Result<RawCall> read_raw_call(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  bool in_file = params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(st)"));
  if (!in_file && (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(say)"))))
    return fail("invalid raw call: not (text, bytes)");
  const char* text = nullptr;
  OwnedVariant held;
  std::uint64_t file_size = 0;
  if (in_file) {
    g_variant_get(params, "(&st)", &text, &file_size);
  } else {
    GVariant* bytes = nullptr;
    g_variant_get(params, "(&s@ay)", &text, &bytes);
    held.reset(bytes);
  }
  auto parsed = json::read<json::Value>(std::string_view(text));
  if (!parsed.ok()) return fail("invalid raw call: " + parsed.error());
  const json::Value* cmd = parsed->find("cmd");
  const std::string* name = cmd != nullptr ? cmd->as_string() : nullptr;
  if (name == nullptr) return fail("invalid raw call: no command name");
  RawCall call{*name, {}, {}};
  if (const json::Value* headers = parsed->find("headers"); headers != nullptr) {
    const json::Object* fields = headers->as_object();
    if (fields == nullptr) return fail("invalid raw call: its headers are no object");
    for (const auto& field : *fields) {
      const std::string* value = field.value.as_string();
      if (value == nullptr) return fail("invalid raw call: header " + field.key + " is no text");
      std::string key = field.key;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      call.headers[std::move(key)] = *value;
    }
  }
  if (in_file) {
    QUARN_TRY_ASSIGN(call.body, file_bytes(message, file_size));
    return call;
  }
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(held.get(), &size, 1);
  if (size > 0) call.body.assign(static_cast<const char*>(data), size);
  return call;
}

namespace {

void reply(WebKitUserMessage* message, bool ok, const std::string& text) {
  webkit_user_message_send_reply(message, webkit_user_message_new(kRawCall, g_variant_new("(bs)", ok, text.c_str())));
}

void answer(WebKitUserMessage* message, const std::string& name, CommandAnswer a) {
  switch (a.kind) {
    case CommandAnswer::Kind::error: return reply(message, false, a.text);
    case CommandAnswer::Kind::bytes:
      return reply(message, false, "Command " + name + " answers with bytes, which the page asks for as bytes");
    case CommandAnswer::Kind::json: return reply(message, true, json::write(a.value));
    case CommandAnswer::Kind::json_text: return reply(message, true, a.text);
  }
}

gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) != kRawCall) return FALSE;
  auto& core = *static_cast<ShellCore*>(data);
  auto call = read_raw_call(message);
  if (!call.ok()) {
    reply(message, false, call.error());
    return TRUE;
  }
  Admission admitted = admit_command(core, call->name, main_view_is_local(core));
  if (admitted.handler == nullptr) {
    reply(message, false, admitted.refusal);
    return TRUE;
  }
  // Answered on the main thread, at once when answered there, else queued;
  // the message is held until then.
  Responder responder([held = GRef<WebKitUserMessage>::share(message), name = call->name](CommandAnswer a) mutable {
    post_to_main([held = std::move(held), name = std::move(name), a = std::move(a)]() mutable {
      answer(held.get(), name, std::move(a));
    });
  });
  CommandRequest request;
  request.name = std::move(call->name);
  request.raw = true;
  request.body = std::move(call->body);
  request.headers = std::move(call->headers);
  (*admitted.handler)(std::move(request), std::move(responder));
  return TRUE;
}

}  // namespace

void take_raw_calls(ShellCore& core) {
  g_signal_connect(core.main_view, "user-message-received", G_CALLBACK(on_message), &core);
}

}  // namespace quarn::shell
