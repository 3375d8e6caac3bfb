#pragma once
// The page's commands: every name, its shape and its body. The dispatcher
// looks a name up here; nothing else knows the list.

#include <span>
#include <string_view>

#include "app/command_call.h"
#include "app/command_env.h"

namespace quarn::app {

enum class Shape {
  sync,         // decoded and run on the calling (main) thread
  inline_body,  // the same, for bodies written inside the table
  async,        // moved into a task of the shared runtime
};

struct CommandRow {
  std::string_view name;
  Shape shape;
  // The body answers when it returns...
  BodyResult (*run)(CommandEnv& env, const CommandCall& call) = nullptr;
  // ...or, for the few that hand work on, through the sink later.
  void (*start)(CommandEnv& env, const CommandCall& call, AnswerSink sink) = nullptr;
};

std::span<const CommandRow> command_rows();

// Exact, case-sensitive; null for any other name. Allocates nothing.
const CommandRow* find_command(std::string_view name);

}  // namespace quarn::app
