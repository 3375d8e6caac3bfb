#include "app/command_env.h"

#include "app/task_runtime.h"

namespace quarn::app {

TaskRuntime& CommandEnv::tasks() const { return runtime ? *runtime : TaskRuntime::shared(); }

}  // namespace quarn::app
