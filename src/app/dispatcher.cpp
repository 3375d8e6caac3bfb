#include "app/dispatcher.h"

#include <memory>
#include <utility>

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
  if (row->runs == Runs::here) {
    run_row(*row, env_, call, std::move(sink));
    return true;
  }
  // Only the call moves into the task; nothing waits for it or cancels it.
  auto moved = std::make_shared<CommandCall>(std::move(call));
  auto answer = std::make_shared<AnswerSink>(std::move(sink));
  auto run = [row, env = &env_, moved, answer] { run_row(*row, *env, *moved, std::exchange(*answer, nullptr)); };
  // A job the runtime could not take never ran, so its answer is still to
  // give: the reason, kBusy when every thread is taken and the queue full.
  auto refused = [answer](std::string why) {
    if (*answer) std::exchange(*answer, nullptr)(CommandAnswer::error(std::move(why)));
  };
  TaskRuntime& tasks = env_.tasks();
  switch (row->runs) {
    case Runs::here:
    case Runs::task:
      tasks.spawn_blocking(std::move(run), [refused](Status outcome) {
        if (!outcome) refused(std::move(outcome).error());
      });
      break;
    case Runs::config_line:
    case Runs::local_line: {
      std::string_view line = row->runs == Runs::config_line ? "config" : "local-files";
      if (!tasks.in_line(line, [run](LineTurn&) { run(); }, refused)) refused(kLineFull);
      break;
    }
  }
  return true;
}

}  // namespace quarn::app
