#include "shell/page_replies.h"

#include "json/json.h"

namespace quarn::shell {

std::uint64_t PageReplies::hold(WebKitScriptMessageReply* reply, JSCContext* context) {
  std::uint64_t id = next_++;
  held_.emplace(id, Held{Reply(webkit_script_message_reply_ref(reply)), GRef<JSCContext>::share(context)});
  return id;
}

void PageReplies::answer(std::uint64_t id, const std::string& name, CommandAnswer a) {
  auto it = held_.find(id);
  if (it == held_.end()) return;
  Held held = std::move(it->second);
  held_.erase(it);
  const Reply& reply = held.reply;
  std::string text;
  switch (a.kind) {
    case CommandAnswer::Kind::error:
      webkit_script_message_reply_return_error_message(reply.get(), a.text.c_str());
      return;
    case CommandAnswer::Kind::bytes:
      // The page asks for bytes on the scheme, which carries them as they are.
      webkit_script_message_reply_return_error_message(
          reply.get(), ("Command " + name + " answers with bytes, which the page asks for as bytes").c_str());
      return;
    case CommandAnswer::Kind::json: text = json::write(a.value); break;
    case CommandAnswer::Kind::json_text: text = std::move(a.text); break;
  }
  // JSON text as a string, which the page parses: the value crosses as one
  // string, not as a structure rebuilt here and again there.
  OwnedBytes bytes(held_bytes(std::move(text)));
  auto value = GRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(held.context.get(), bytes.get()));
  webkit_script_message_reply_return_value(reply.get(), value.get());
}

void PageReplies::fail_all(std::string_view text) {
  std::map<std::uint64_t, Held> owed = std::move(held_);
  held_.clear();
  std::string message(text);
  for (auto& [id, held] : owed) webkit_script_message_reply_return_error_message(held.reply.get(), message.c_str());
}

}  // namespace quarn::shell
