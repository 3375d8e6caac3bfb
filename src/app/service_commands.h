#pragma once
// The daemon, node, update, configuration and web-pane commands: each
// decodes its arguments and hands over to the layer that owns its body.

#include "app/command_call.h"
#include "app/command_env.h"

namespace quarn::app {

inline constexpr std::string_view kUpdateTaskFailed = "update check task failed: ";

BodyResult node_states(CommandEnv& env, const CommandCall& call);
BodyResult daemon_status(CommandEnv& env, const CommandCall& call);
BodyResult daemon_version_info(CommandEnv& env, const CommandCall& call);
BodyResult daemon_restart(CommandEnv& env, const CommandCall& call);
BodyResult daemon_sessions(CommandEnv& env, const CommandCall& call);
BodyResult daemon_peers(CommandEnv& env, const CommandCall& call);
BodyResult daemon_device_id(CommandEnv& env, const CommandCall& call);
void update_check(CommandEnv& env, const CommandCall& call, AnswerSink sink);
BodyResult new_uuid_v7(CommandEnv& env, const CommandCall& call);

// Every configuration command: the manager state, then the configuration
// table's own decoding and body.
BodyResult config_command(CommandEnv& env, const CommandCall& call);

// A web pane's command with its arguments decoded: the fields its name uses.
struct WebViewCall {
  std::string name;
  std::string label;
  std::string url;                             // create, navigate
  double x = 0, y = 0, width = 0, height = 0;  // create, bounds
  bool visible = false;                        // visible
};

// The web panes belong to the window shell; the arguments decode here, once.
void webview_command(CommandEnv& env, const CommandCall& call, AnswerSink sink);

}  // namespace quarn::app
