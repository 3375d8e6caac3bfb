#pragma once
// One call of the page as the dispatcher sees it, and its one answer. Nothing
// here knows the window shell: an adapter turns the shell's requests into
// calls and the answers back, and a harness can build calls by hand.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/sorted_value.h"

namespace quarn::app {

struct CommandCall {
  std::string name;
  // The JSON arguments; none when the call carried a raw byte body.
  std::optional<json::SortedValue> args = json::SortedValue(json::SortedValue::Object{});
  std::string body;  // the raw body
  // Request headers of a raw call, names in lower case.
  std::map<std::string, std::string, std::less<>> headers;

  const json::SortedValue* json_args() const { return args ? &*args : nullptr; }
  const std::string* header(std::string_view name) const;
};

struct CommandAnswer {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  // Compact JSON text, the raw bytes, or the error text.
  std::string text;

  static CommandAnswer json_text(std::string text) { return {Kind::json, std::move(text)}; }
  static CommandAnswer bytes(std::string data) { return {Kind::bytes, std::move(data)}; }
  static CommandAnswer error(std::string text) { return {Kind::error, std::move(text)}; }
  friend bool operator==(const CommandAnswer&, const CommandAnswer&) = default;
};

// Every body answers a value (compact JSON or raw bytes) or a failure text.
using BodyResult = Result<CommandAnswer>;

// Receives the one answer of a call; may be called on any thread.
using AnswerSink = std::function<void(CommandAnswer)>;

inline CommandAnswer answer_of(BodyResult result) {
  if (!result) return CommandAnswer::error(std::move(result).error());
  return std::move(*result);
}

}  // namespace quarn::app
