#pragma once
// Keeps every shell a process starts, and everything the shell starts, from
// outliving it.
//
// Once the process has entered its job, shells are started by a guardian
// process forked at that moment: it is their child subreaper, so background
// jobs, nohup, setsid and double forks all stay below it, and when the
// process is gone, however it ended, it kills all of them. Outside the job (or
// when the guardian cannot start), shells are forked only on one long-lived
// spawner thread, and each child arms PR_SET_PDEATHSIG(SIGKILL) and checks
// getppid() (the death signal follows the thread that forked, so a
// short-lived thread must never fork). Each shell leads its own session, so
// its process group is what an orderly exit kills.

#include <functional>

namespace quarn::platform {

// The first call makes the process own its children: SIGPIPE is ignored, the
// guardian and the spawner thread start, and SIGTERM, SIGINT and SIGHUP end
// the process in order (every registered process group is killed first, then
// the signal's own action runs). Call before any other thread exists. Later
// calls do nothing. `allow_breakaway` records whether
// a detached launch may leave this tie (the application's daemon launch).
void enter_kill_on_close_job(bool allow_breakaway);

bool breakaway_allowed();

// Runs `step` once, on the thread that takes SIGTERM, SIGINT and SIGHUP,
// when one of them asks the process to end, before the registered groups
// are killed: what peers must be told before the process goes (a node
// closes its connections). The process ends when it returns, so it must
// end soon. A later call replaces the step.
void set_orderly_end_step(std::function<void()> step);

// Runs `do_fork` on the spawner thread and returns what it returns (a child
// pid, or a negative number on failure). Starts the spawner on first use.
// Returns -1 when the spawner cannot be started.
int run_on_spawner(const std::function<int()>& do_fork);

// The process groups ended by every orderly exit. A session adds its shell's
// group once started and removes it once the shell has been reaped.
void register_process_group(int pgid);
void unregister_process_group(int pgid);

// Sends SIGKILL to every registered process group.
void kill_registered_groups();

// The orderly end of the process: every registered group is killed, then the
// process ends at once with `code`.
[[noreturn]] void exit_process(int code);

// Async-signal-safe, for a child between fork and exec: arms the death signal
// and ends the child when `parent` has already gone.
void tie_child_to_parent(int parent) noexcept;

}  // namespace quarn::platform
