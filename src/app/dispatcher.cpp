#include "app/dispatcher.h"

#include <memory>

#include "app/command_table.h"
#include "app/task_runtime.h"

namespace quarn::app {
namespace {

void run_row(const CommandRow& row, CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  if (row.start) return row.start(env, call, std::move(sink));
  sink(answer_of(row.run(env, call)));
}

}  // namespace

bool Dispatcher::invoke(CommandCall call, AnswerSink sink) {
  const CommandRow* row = find_command(call.name);
  if (!row) return false;
  if (row->shape != Shape::async) {
    run_row(*row, env_, call, std::move(sink));
    return true;
  }
  // Only the call moves into the task; nothing waits for it or cancels it.
  auto moved = std::make_shared<CommandCall>(std::move(call));
  env_.tasks().spawn([row, env = &env_, moved, sink = std::move(sink)]() mutable {
    run_row(*row, *env, *moved, std::move(sink));
  });
  return true;
}

}  // namespace quarn::app
