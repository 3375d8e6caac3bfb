#pragma once
// The terminal and statistics commands as the page calls them: their
// arguments decode here, in the order the page relies on, and the decoded
// values go on to the operations of app/terminals/terminal_ops.h.

#include "app/command_call.h"
#include "app/command_env.h"

namespace quarn::app {

BodyResult pty_spawn(CommandEnv& env, const CommandCall& call);
// The page's report of how much of a binding's output its emulator has
// parsed: {onData: the binding's channel, parsed: bytes in all}.
BodyResult pty_output_parsed(CommandEnv& env, const CommandCall& call);
BodyResult pty_write(CommandEnv& env, const CommandCall& call);
BodyResult pty_resize(CommandEnv& env, const CommandCall& call);
BodyResult pty_kill(CommandEnv& env, const CommandCall& call);
BodyResult pty_kill_all(CommandEnv& env, const CommandCall& call);
BodyResult pty_list(CommandEnv& env, const CommandCall& call);
BodyResult pty_detach(CommandEnv& env, const CommandCall& call);
BodyResult pty_interrupt(CommandEnv& env, const CommandCall& call);
BodyResult pty_take_write(CommandEnv& env, const CommandCall& call);
BodyResult pty_release_write(CommandEnv& env, const CommandCall& call);
BodyResult pty_foreground(CommandEnv& env, const CommandCall& call);
BodyResult stage_image(CommandEnv& env, const CommandCall& call);
BodyResult term_shell_kind(CommandEnv& env, const CommandCall& call);
BodyResult conpty_sideloaded(CommandEnv& env, const CommandCall& call);
BodyResult pty_stats(CommandEnv& env, const CommandCall& call);
BodyResult quarn_stats(CommandEnv& env, const CommandCall& call);

}  // namespace quarn::app
