#pragma once
// The stand-in for a kill-on-close job: a small guardian process, forked
// before any thread, that starts the shells as its own children and is their
// child subreaper, so every process a shell leaves behind (background jobs,
// nohup, setsid, double forks) stays below it. When the process that started
// it is gone, however it ended, the guardian kills everything it holds and
// ends. Exit statuses come back to the starting process over a socket.

#include <optional>

#include "base/result.h"
#include "platform/posix/pty_child.h"

namespace quarn::platform::detail {

// Forks the guardian; call before any other thread exists. False when it
// could not be started (shells are then forked by the process itself).
bool start_job_guardian();
bool job_guardian_running();

// Starts the plan as a child of the guardian (its `parent` is ignored); the
// pid, or the errno of a failed fork or message.
Result<int, int> start_in_guardian(const ChildPlan& plan);

// The wait status of a child the guardian started: nothing while it runs
// (with `block`, waits for its end). Fails once the guardian is gone and the
// status was not received.
Result<std::optional<int>, int> guardian_wait(int pid, bool block);

}  // namespace quarn::platform::detail
