#pragma once
// The file commands that go to a node's daemon: one request through the
// node's client, the daemon's reply handed on. Each decodes its arguments
// where it is called and answers through the sink later, from the node's
// line of requests: nothing of it waits on the caller's thread.

#include "app/command_call.h"
#include "app/command_env.h"

namespace quarn::app {

inline constexpr const char* kNoNodeClient = "remote file browsing requires a connected node";

void fs_list_dir(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_stat_path(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_preview_file(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_pull_file(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_push_file(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_move_path(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_copy_path(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_remove_path(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_mkdir_path(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_write_file(CommandEnv& env, const CommandCall& call, AnswerSink sink);
void fs_current_dir(CommandEnv& env, const CommandCall& call, AnswerSink sink);

}  // namespace quarn::app
