/*
 * Keeps command handlers by name, carries a call's answer back and reads typed arguments out of
 * the request. Copies of a responder share one state, whose flag lets only the first answer
 * through to the sink. The state's destructor tests the same flag, so a handler that drops its
 * responder still produces an answer.
 */
#include "shell/commands.h"

#include <atomic>
#include <cmath>

namespace quarn::shell {

const std::string* CommandRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? nullptr : &it->second;
}

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};
  ~State() {
    // Runs on whichever thread releases the last copy, so the sink must be callable from there
    // too.
    if (!answered.exchange(true)) sink(CommandAnswer::error("command dropped its answer"));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::answer(CommandAnswer a) const {
  // The exchange is one atomic step: of two threads answering at once, one sees false and goes on
  // to the sink, the other returns.
  if (state_->answered.exchange(true)) return;
  state_->sink(std::move(a));
}

void Responder::result(Result<json::Value> r) const {
  if (r.ok()) {
    ok(std::move(r).value());
  } else {
    error(std::move(r).error());
  }
}

void CommandRegistry::add(std::string name, CommandHandler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

const CommandHandler* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  // Points into the map, whose nodes stay in place while other names are added.
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

namespace {

Result<const json::Value*> required(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  // An explicit null counts as absent: {"path": null} fails here as missing, while {"path": 5}
  // passes and fails arg_string's type check. The pointer returned lives no longer than args.
  if (v == nullptr || v->is_null()) return fail("missing required key " + std::string(key));
  return v;
}

Unexpected<std::string> bad_type(std::string_view key) { return fail("invalid type for key " + std::string(key)); }

}  // namespace

Result<std::string> arg_string(const json::Value& args, std::string_view key) {
  auto v = required(args, key);
  if (!v.ok()) return fail(std::move(v).error());
  if (const std::string* s = (*v)->as_string()) return *s;
  return bad_type(key);
}

Result<double> arg_number(const json::Value& args, std::string_view key) {
  auto v = required(args, key);
  if (!v.ok()) return fail(std::move(v).error());
  if (auto d = (*v)->as_f64()) return *d;
  return bad_type(key);
}

Result<bool> arg_bool(const json::Value& args, std::string_view key) {
  auto v = required(args, key);
  if (!v.ok()) return fail(std::move(v).error());
  if (auto b = (*v)->as_bool()) return *b;
  return bad_type(key);
}

Result<std::optional<std::string>> arg_opt_string(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (const std::string* s = v->as_string()) return std::optional<std::string>{*s};
  return bad_type(key);
}

Result<std::optional<bool>> arg_opt_bool(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (auto b = v->as_bool()) return std::optional<bool>{*b};
  return bad_type(key);
}

}  // namespace quarn::shell
