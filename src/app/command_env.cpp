/*
 * Creates the two shared helpers each environment owns from the start, and picks its own runtime
 * or, without one, the shared runtime.
 */
#include "app/command_env.h"

#include "app/task_runtime.h"
#include "app/terminals/output_credits.h"
#include "platform/thread_set.h"

namespace quarn::app {

CommandEnv::CommandEnv()
    : output_credits(std::make_shared<terminals::OutputCredits>()),
      spawn_threads(std::make_shared<platform::ThreadSet>("pty_spawn")) {}

TaskRuntime& CommandEnv::tasks() const { return runtime ? *runtime : TaskRuntime::shared(); }

}  // namespace quarn::app
