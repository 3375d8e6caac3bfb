#pragma once
// The one entry of the page's commands: finds the command by its name and
// runs it where its row says. Every call it handles is answered exactly once.

#include "app/command_call.h"
#include "app/command_env.h"

namespace quarn::app {

class Dispatcher {
 public:
  explicit Dispatcher(CommandEnv env) : env_(std::move(env)) {}

  // False (and `sink` untouched) for a name that is no command: the shell
  // then answers "Command {} not found". A command that never waits has
  // answered when this returns; the others answer from another thread.
  bool invoke(CommandCall call, AnswerSink sink);

  CommandEnv& env() { return env_; }

 private:
  CommandEnv env_;
};

}  // namespace quarn::app
