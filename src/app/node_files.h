#pragma once
// The file commands that go to a node's daemon: one request through the
// node's client, the daemon's reply handed on.

#include "app/command_call.h"
#include "app/command_env.h"

namespace quarn::app {

inline constexpr const char* kNoNodeClient = "remote file browsing requires a connected node";

BodyResult fs_list_dir(CommandEnv& env, const CommandCall& call);
BodyResult fs_stat_path(CommandEnv& env, const CommandCall& call);
BodyResult fs_preview_file(CommandEnv& env, const CommandCall& call);
BodyResult fs_pull_file(CommandEnv& env, const CommandCall& call);
BodyResult fs_push_file(CommandEnv& env, const CommandCall& call);
BodyResult fs_move_path(CommandEnv& env, const CommandCall& call);
BodyResult fs_copy_path(CommandEnv& env, const CommandCall& call);
BodyResult fs_remove_path(CommandEnv& env, const CommandCall& call);
BodyResult fs_mkdir_path(CommandEnv& env, const CommandCall& call);
BodyResult fs_write_file(CommandEnv& env, const CommandCall& call);
BodyResult fs_current_dir(CommandEnv& env, const CommandCall& call);

}  // namespace quarn::app
