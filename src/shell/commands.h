#pragma once
// The one registration interface of the page's commands. A handler is called
// on the GTK main thread with the decoded request and a Responder; it may
// answer at once or later from any thread. The bridge finishes the page's
// request when the Responder answers (or with "command dropped its answer"
// when every copy of it is destroyed unanswered).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace quarn::shell {

struct CommandRequest {
  std::string name;
  // The JSON arguments (an object; empty for a raw call).
  json::Value args = json::Object{};
  // A raw call: the body's bytes.
  bool raw = false;
  std::string body;
  // The request headers of a call over the scheme, raw or JSON, names
  // lower-case; none for a call that came as a message.
  std::map<std::string, std::string> headers;

  // A header's value, or nothing.
  const std::string* header(std::string_view name) const;
};

struct CommandAnswer {
  enum class Kind { json, json_text, bytes, error };
  Kind kind = Kind::json;
  json::Value value;  // Kind::json
  std::string text;   // JSON text written already, the bytes, or the error text

  static CommandAnswer ok(json::Value v) { return {Kind::json, std::move(v), {}}; }
  // JSON the answerer wrote itself, which goes to the page as it is.
  static CommandAnswer json_text(std::string t) { return {Kind::json_text, {}, std::move(t)}; }
  static CommandAnswer bytes(std::string b) { return {Kind::bytes, {}, std::move(b)}; }
  static CommandAnswer error(std::string t) { return {Kind::error, {}, std::move(t)}; }
};

// Delivers one answer; later answers are ignored. Copyable, thread-safe.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  explicit Responder(Sink sink);

  void answer(CommandAnswer a) const;
  void ok(json::Value v = nullptr) const { answer(CommandAnswer::ok(std::move(v))); }
  void json_text(std::string t) const { answer(CommandAnswer::json_text(std::move(t))); }
  void bytes(std::string b) const { answer(CommandAnswer::bytes(std::move(b))); }
  void error(std::string text) const { answer(CommandAnswer::error(std::move(text))); }
  // Answers with the value or the failure's text.
  void result(Result<json::Value> r) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The request is the handler's to keep: one that finishes elsewhere moves
// it there (a raw body is a whole file chunk).
using CommandHandler = std::function<void(CommandRequest, Responder)>;

class CommandRegistry {
 public:
  // A second registration under a name replaces the first.
  void add(std::string name, CommandHandler handler);
  const CommandHandler* find(std::string_view name) const;
  // Every registered name, sorted.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// Argument helpers for handlers; failures name the argument the way the page
// sees them ("missing required key path", "invalid type for key path").
Result<std::string> arg_string(const json::Value& args, std::string_view key);
Result<double> arg_number(const json::Value& args, std::string_view key);
Result<bool> arg_bool(const json::Value& args, std::string_view key);
// An optional argument: absent and null give nothing.
Result<std::optional<std::string>> arg_opt_string(const json::Value& args, std::string_view key);
Result<std::optional<bool>> arg_opt_bool(const json::Value& args, std::string_view key);

}  // namespace quarn::shell
