#include "app/service_commands.h"

#include "app/state_args.h"
#include "app/task_runtime.h"
#include "client/daemon_state.h"
#include "common/uuid.h"
#include "config/config_command_table.h"
#include "json/json.h"

namespace quarn::app {
namespace {

BodyResult json_result(Result<std::string> text) {
  QUARN_TRY_ASSIGN(auto json, std::move(text));
  return CommandAnswer::json_text(std::move(json));
}

// A service the start-up did not wire is a build fault, reported as such.
template <class F>
Result<const F*> service(const F& f, std::string_view what) {
  if (!f) return fail(std::string(what) + " is not available in this build");
  return &f;
}

}  // namespace

BodyResult node_states(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY_ASSIGN(auto daemon, state_arg(a, env.states.daemon, "daemon"));
  return CommandAnswer::json_text(json::write(daemon->node_states()));
}

BodyResult daemon_status(CommandEnv& env, const CommandCall& call) {
  QUARN_TRY(state_arg(ArgReader(call), env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto body, service(env.daemon.status, "daemon_status"));
  return CommandAnswer::json_text((*body)());
}

BodyResult daemon_version_info(CommandEnv& env, const CommandCall& call) {
  QUARN_TRY(state_arg(ArgReader(call), env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto body, service(env.daemon.version_info, "daemon_version_info"));
  return CommandAnswer::json_text((*body)());
}

BodyResult daemon_restart(CommandEnv& env, const CommandCall& call) {
  QUARN_TRY(state_arg(ArgReader(call), env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto body, service(env.daemon.restart, "daemon_restart"));
  return json_result((*body)());
}

BodyResult daemon_sessions(CommandEnv& env, const CommandCall& call) {
  QUARN_TRY(state_arg(ArgReader(call), env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto body, service(env.daemon.sessions, "daemon_sessions"));
  return json_result((*body)());
}

// The node is named `node` here, not `nodeId`.
BodyResult daemon_peers(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY(state_arg(a, env.states.daemon, "daemon"));
  QUARN_TRY_ASSIGN(auto node, a.optional_text("node"));
  QUARN_TRY_ASSIGN(auto body, service(env.daemon.peers, "daemon_peers"));
  std::optional<std::string_view> id;
  if (node) id = *node;
  return json_result((*body)(id));
}

BodyResult daemon_device_id(CommandEnv& env, const CommandCall&) {
  QUARN_TRY_ASSIGN(auto body, service(env.device_id, "daemon_device_id"));
  QUARN_TRY_ASSIGN(auto id, (*body)());
  return CommandAnswer::json_text(json::write(id));
}

// The network work runs on a blocking thread; the task only hands it over.
void update_check(CommandEnv& env, const CommandCall&, AnswerSink sink) {
  auto body = service(env.update_check, "update_check");
  if (!body) return sink(CommandAnswer::error(std::move(body).error()));
  auto outcome = std::make_shared<CommandAnswer>();
  auto check = **body;
  env.tasks().spawn_blocking([check, outcome] { *outcome = answer_of(json_result(check())); },
                             [outcome, sink](Status done) {
                               if (!done) return sink(CommandAnswer::error(std::string(kUpdateTaskFailed) + done.error()));
                               sink(std::move(*outcome));
                             });
}

BodyResult new_uuid_v7(CommandEnv&, const CommandCall&) {
  return CommandAnswer::json_text(json::write(quarn::new_uuid_v7()));
}

BodyResult config_command(CommandEnv& env, const CommandCall& call) {
  ArgReader a(call);
  QUARN_TRY_ASSIGN(auto manager, state_arg(a, env.states.config, "manager"));
  const config::ConfigCommand* command = config::find_config_command(call.name);
  if (!command) return fail("Command " + call.name + " not found");
  return json_result(command->run(*manager, call.json_args()));
}

namespace {

Result<WebViewCall> webview_args(const CommandCall& call) {
  ArgReader a(call);
  WebViewCall c;
  c.name = call.name;
  QUARN_TRY_ASSIGN(c.label, a.text("label"));
  const std::string& name = call.name;
  if (name == "webview_create" || name == "webview_navigate") {
    QUARN_TRY_ASSIGN(c.url, a.text("url"));
  }
  if (name == "webview_create" || name == "webview_bounds") {
    for (auto [key, field] : {std::pair{"x", &c.x}, {"y", &c.y}, {"width", &c.width}, {"height", &c.height}}) {
      QUARN_TRY_ASSIGN(*field, a.f64(key));
    }
  }
  if (name == "webview_visible") {
    QUARN_TRY_ASSIGN(c.visible, a.boolean("visible"));
  }
  return c;
}

}  // namespace

void webview_command(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  auto decoded = webview_args(call);
  if (!decoded) return sink(CommandAnswer::error(std::move(decoded).error()));
  auto body = service(env.shell_body, call.name);
  if (!body) return sink(CommandAnswer::error(std::move(body).error()));
  (**body)(*decoded, std::move(sink));
}

}  // namespace quarn::app
