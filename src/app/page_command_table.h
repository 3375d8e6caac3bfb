#pragma once
// The page's commands: every name, its shape and its body. The dispatcher
// looks a name up here; nothing else knows the list.

#include <span>
#include <string_view>

#include "app/command_call.h"
#include "app/command_env.h"

namespace quarn::app {

// Where a body runs. Nothing that can wait (a socket, a daemon or node
// request, a dial, a file system, another thread's lock) runs `here`: the
// caller is the window's main thread.
enum class Runs {
  here,         // on the calling thread, to its end; it never waits
  task,         // a thread of the shared runtime's blocking pool, in no
                // set order: a body that waits holds only its own thread
  config_line,  // the same, one after another in call order with the
                // other configuration commands
  local_line,   // the same, in call order with its own kind
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  // The body answers when it returns...
  BodyResult (*run)(CommandEnv& env, const CommandCall& call) = nullptr;
  // ...or, for the few that hand work on, through the sink later.
  void (*start)(CommandEnv& env, const CommandCall& call, AnswerSink sink) = nullptr;
};

std::span<const CommandRow> command_rows();

// Exact, case-sensitive; null for any other name. Allocates nothing.
const CommandRow* find_command(std::string_view name);

}  // namespace quarn::app
