/*
 * Joins the page's commands to the functions that do the work: a table row names the command, its
 * argument struct and its body. Bodies that depend on a function wired at start-up fetch it
 * through service(), so an empty one gives an error answer instead of a call. Simple bodies return
 * their answer, while the update check and the web panes receive a sink and may answer after
 * returning. Pane arguments are all turned into one WebViewCall, so a single function serves every
 * pane command.
 */
#include "app/service_commands.h"

#include "app/task_runtime.h"
#include "client/daemon_state.h"
#include "common/uuid.h"
#include "json/json.h"

namespace quarn::app {
namespace {

using json::field;
using json::record;

// The text must be JSON already, as it goes out without being quoted again; a failure is passed on
// unchanged.
BodyResult json_result(Result<std::string> text) {
  QUARN_TRY_ASSIGN(auto json, std::move(text));
  return CommandAnswer::json_text(std::move(json));
}

// A service the start-up did not wire is a build fault, reported as such.
template <class F>
Result<const F*> service(const F& f, std::string_view what) {
  // The pointer returned below refers to the caller's own function object, not to a copy, so it
  // must not outlive that object.
  if (!f) return fail(std::string(what) + " is not available in this build");
  return &f;
}

BodyResult daemon_node_states(CommandEnv& env, NoArgs) {
  return CommandAnswer::json_text(json::write(env.states.daemon->node_states()));
}

// The daemon's answers that are JSON text already, under the command's name.
template <auto Member, const char* Name>
BodyResult daemon_text(CommandEnv& env, NoArgs) {
  // `Member` selects the field of env.daemon at compile time, so commands that differ only in
  // field and name share this body.
  QUARN_TRY_ASSIGN(auto body, service(env.daemon.*Member, Name));
  return CommandAnswer::json_text((*body)());
}
// For functions that can fail: the failure becomes the command's error.
template <auto Member, const char* Name>
BodyResult daemon_result(CommandEnv& env, NoArgs) {
  QUARN_TRY_ASSIGN(auto body, service(env.daemon.*Member, Name));
  return json_result((*body)());
}
// A string literal cannot be a template argument, so these names are arrays with static storage.
// They appear in the error for a function that is not wired and should match the names in the rows
// below.
constexpr char kStatus[] = "daemon_status";
constexpr char kVersionInfo[] = "daemon_version_info";
constexpr char kRestart[] = "daemon_restart";
constexpr char kSessions[] = "daemon_sessions";

// The node is named `node` here, not `nodeId`.
struct PeersArgs {
  std::optional<std::string> node;
  static constexpr auto json_record() { return record("PeersArgs", field("node", &PeersArgs::node)); }
};

BodyResult daemon_peers(CommandEnv& env, PeersArgs a) {
  QUARN_TRY_ASSIGN(auto body, service(env.daemon.peers, "daemon_peers"));
  // An absent node is passed on as no id, not as an empty one. The view points into `a`, so it is
  // valid only until this body returns.
  std::optional<std::string_view> id;
  if (a.node) id = *a.node;
  return json_result((*body)(id));
}

BodyResult daemon_device_id(CommandEnv& env, NoArgs) {
  QUARN_TRY_ASSIGN(auto body, service(env.device_id, "daemon_device_id"));
  QUARN_TRY_ASSIGN(auto id, (*body)());
  // Unlike the daemon's ready-made texts, the id still has to be encoded as JSON.
  return CommandAnswer::json_text(json::write(id));
}

// The network work runs on a blocking thread; the task only hands it over.
void update_check(CommandEnv& env, NoArgs, const CommandCall&, AnswerSink sink) {
  auto body = service(env.update_check, "update_check");
  if (!body) return sink(CommandAnswer::error(std::move(body).error()));
  // Shared by the job, which fills it, and the completion, which reads it only after the job has
  // ended; that order makes a lock unnecessary.
  auto outcome = std::make_shared<CommandAnswer>();
  // Copied, so the blocking thread does not depend on `env` or its members.
  auto check = **body;
  env.tasks().spawn_blocking([check, outcome] { *outcome = answer_of(json_result(check())); },
                             [outcome, sink](Status done) {
                               // Reached when the job threw or the pool refused it; a throw with
                               // the text "timeout" gives "update check task failed: task
                               // panicked: timeout". An error the check returns is already in
                               // `outcome` and takes the line below.
                               if (!done) return sink(CommandAnswer::error(std::string(kUpdateTaskFailed) + done.error()));
                               sink(std::move(*outcome));
                             });
}

// The quarn:: is needed: without it the name would mean this function itself.
BodyResult new_uuid_v7(CommandEnv&, NoArgs) { return CommandAnswer::json_text(json::write(quarn::new_uuid_v7())); }

// A `declare` body returns its answer; a `declare_start` body is handed the sink to answer
// through.
constexpr CommandRow kServiceRows[] = {
    declare<NoArgs, daemon_node_states>("node_states", Runs::task, {kDaemon}),
    declare<NoArgs, daemon_text<&DaemonBodies::status, kStatus>>("daemon_status", Runs::task, {kDaemon}),
    declare<NoArgs, daemon_text<&DaemonBodies::version_info, kVersionInfo>>("daemon_version_info", Runs::task,
                                                                              {kDaemon}),
    declare<NoArgs, daemon_result<&DaemonBodies::restart, kRestart>>("daemon_restart", Runs::task, {kDaemon}),
    declare<NoArgs, daemon_result<&DaemonBodies::sessions, kSessions>>("daemon_sessions", Runs::task, {kDaemon}),
    declare<PeersArgs, daemon_peers>("daemon_peers", Runs::task, {kDaemon}),
    declare<NoArgs, daemon_device_id>("daemon_device_id", Runs::task),
    declare_start<NoArgs, update_check>("update_check", Runs::task),
    declare<NoArgs, new_uuid_v7>("new_uuid_v7", Runs::here),
};

// Each pane command's own keys, `label` first.
struct PaneArgs {
  // The label is all that reload, stop, close and snapshot need.
  std::string label;
  static constexpr auto json_record() { return record("PaneArgs", field("label", &PaneArgs::label)); }
};
struct PaneCreateArgs {
  std::string label, url;
  double x = 0, y = 0, width = 0, height = 0;
  static constexpr auto json_record() {
    using A = PaneCreateArgs;
    return record("PaneCreateArgs", field("label", &A::label), field("url", &A::url), field("x", &A::x),
                  field("y", &A::y), field("width", &A::width), field("height", &A::height));
  }
};
struct PaneNavigateArgs {
  std::string label, url;
  static constexpr auto json_record() {
    return record("PaneNavigateArgs", field("label", &PaneNavigateArgs::label), field("url", &PaneNavigateArgs::url));
  }
};
struct PaneBoundsArgs {
  std::string label;
  double x = 0, y = 0, width = 0, height = 0;
  static constexpr auto json_record() {
    using A = PaneBoundsArgs;
    return record("PaneBoundsArgs", field("label", &A::label), field("x", &A::x), field("y", &A::y),
                  field("width", &A::width), field("height", &A::height));
  }
};
struct PaneVisibleArgs {
  std::string label;
  bool visible = false;
  static constexpr auto json_record() {
    return record("PaneVisibleArgs", field("label", &PaneVisibleArgs::label), field("visible", &PaneVisibleArgs::visible));
  }
};

// The overload is chosen by the argument struct. Fields a command does not carry keep
// WebViewCall's defaults, so the receiver has to go by the name to know which ones count.
WebViewCall pane_call(const CommandCall& call, const PaneArgs& a) { return {call.name, a.label}; }
WebViewCall pane_call(const CommandCall& call, const PaneCreateArgs& a) {
  // The values are matched by position, so they must follow the field order of WebViewCall;
  // swapping two of the four doubles would still compile.
  return {call.name, a.label, a.url, a.x, a.y, a.width, a.height};
}
WebViewCall pane_call(const CommandCall& call, const PaneNavigateArgs& a) { return {call.name, a.label, a.url}; }
WebViewCall pane_call(const CommandCall& call, const PaneBoundsArgs& a) {
  // The empty braces stand in for the url and keep the numbers in their places: bounds of 10, 20,
  // 300, 200 arrive as x, y, width and height.
  return {call.name, a.label, {}, a.x, a.y, a.width, a.height};
}
WebViewCall pane_call(const CommandCall& call, const PaneVisibleArgs& a) {
  WebViewCall c{call.name, a.label};
  // Set by name because it comes last, behind the url and the rectangle this command does not
  // have.
  c.visible = a.visible;
  return c;
}

template <class Args>
void web_view(CommandEnv& env, Args a, const CommandCall& call, AnswerSink sink) {
  // One function serves every pane, so the error for a missing one uses the name of the command
  // called. Once it is found, the sink moves to it and the answer is its to give.
  auto body = service(env.shell_body, call.name);
  if (!body) return sink(CommandAnswer::error(std::move(body).error()));
  (**body)(pane_call(call, a), std::move(sink));
}

// Creating a pane and taking its picture wait for the web engine; the
// others only hand the call to the window.
constexpr CommandRow kWebViewRows[] = {
    declare_start<PaneCreateArgs, web_view<PaneCreateArgs>>("webview_create", Runs::task),
    declare_start<PaneNavigateArgs, web_view<PaneNavigateArgs>>("webview_navigate", Runs::here),
    declare_start<PaneArgs, web_view<PaneArgs>>("webview_reload", Runs::here),
    declare_start<PaneArgs, web_view<PaneArgs>>("webview_stop", Runs::here),
    declare_start<PaneBoundsArgs, web_view<PaneBoundsArgs>>("webview_bounds", Runs::here),
    declare_start<PaneVisibleArgs, web_view<PaneVisibleArgs>>("webview_visible", Runs::here),
    declare_start<PaneArgs, web_view<PaneArgs>>("webview_close", Runs::here),
    declare_start<PaneArgs, web_view<PaneArgs>>("webview_snapshot", Runs::task),
};

}  // namespace

// The spans refer to tables with static storage, so callers may keep them for the whole run.
std::span<const CommandRow> service_commands() { return kServiceRows; }
std::span<const CommandRow> web_view_commands() { return kWebViewRows; }

}  // namespace quarn::app
