#pragma once
// The shell of an in-process terminal, shared by its record and its output
// reader: the reader takes the exit status once the output has ended, a stop
// hangs the shell up and ends it. Both reap it only under this lock, so a
// hang-up never reaches a process group whose number was freed and reused.

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/pty.h"

namespace quarn::app {

class LocalChild {
 public:
  explicit LocalChild(platform::PtyChild child) : child_(std::move(child)) {}

  int pid() const { return child_.pid(); }
  // The exit code once the shell has ended; nothing while it runs or when
  // it cannot be told.
  std::optional<int> ended();
  // A hang-up for the shell's group while the shell has not been reaped.
  void hang_up();
  // Ends the shell's group at once and reaps it.
  void terminate();

 private:
  std::mutex mutex_;
  platform::PtyChild child_;
};

}  // namespace quarn::app
