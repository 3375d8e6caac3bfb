// The page's JSON commands on the main view's script message handler: the
// page posts one string, {"cmd": name, "args": {...}}, and the promise it
// gets back settles with the answer's JSON text or rejects with the error
// text. A message costs the web process and the shell far less than a
// fetch through the scheme. Only the main view's own content manager has
// the handler: web panes have content managers of their own, and the main
// page's policy admits no frame from elsewhere.

#include <memory>
#include <string>

#include "json/json.h"
#include "shell/command_gate.h"
#include "shell/page_replies.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

constexpr const char* kHandlerName = "quarn";

struct Message {
  std::string name;
  json::Value args;
};

// The posted value is the page's: only a string is taken, parsed by the
// project's own codec, whatever JavaScript made it.
Result<Message> read_message(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return fail("invalid command message: not a string");
  auto text = take_text(jsc_value_to_string(value));
  if (!text) return fail("invalid command message: not a string");
  auto parsed = json::read<json::Value>(*text);
  if (!parsed.ok()) return fail("invalid command message: " + parsed.error());
  const json::Value* cmd = parsed->find("cmd");
  const std::string* name = cmd != nullptr ? cmd->as_string() : nullptr;
  if (name == nullptr) return fail("invalid command message: no command name");
  Message m{*name, json::Object{}};
  if (const json::Value* args = parsed->find("args"); args != nullptr) {
    auto checked = checked_args(*name, *args);
    if (!checked.ok()) return fail(std::move(checked).error());
    m.args = std::move(*checked);
  }
  return m;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  auto message = read_message(value);
  if (!message.ok()) {
    webkit_script_message_reply_return_error_message(reply, message.error().c_str());
    return TRUE;
  }
  Admission admitted = admit_command(core, message->name, main_view_is_local(core));
  if (admitted.handler == nullptr) {
    webkit_script_message_reply_return_error_message(reply, admitted.refusal.c_str());
    return TRUE;
  }
  std::uint64_t id = core.replies->hold(reply, jsc_value_get_context(value));
  // Answered on the main thread, if the shell is still there: at once when
  // answered there, else queued.
  Responder responder([weak = core.weak_from_this(), id, name = message->name](CommandAnswer answer) mutable {
    post_to_main([weak = std::move(weak), id, name = std::move(name), answer = std::move(answer)]() mutable {
      if (auto owner = weak.lock(); owner && owner->replies) owner->replies->answer(id, name, std::move(answer));
    });
  });
  CommandRequest call;
  call.name = std::move(message->name);
  call.args = std::move(message->args);
  (*admitted.handler)(std::move(call), std::move(responder));
  return TRUE;
}

// Calls of a page that is gone settle now rather than when their commands
// end, which for a wait may be never.
void on_view_gone(ShellCore& core) {
  if (core.replies) core.replies->fail_all("the page went away");
}

}  // namespace

void install_message_commands(ShellCore& core) {
  core.replies = std::make_unique<PageReplies>();
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(core.main_view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), &core);
  g_signal_connect(core.main_view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     on_view_gone(*static_cast<ShellCore*>(data));
                   }),
                   &core);
  g_signal_connect(core.main_view, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { on_view_gone(*static_cast<ShellCore*>(data)); }), &core);
}

}  // namespace quarn::shell
