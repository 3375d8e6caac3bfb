#pragma once
// How long the main loop goes without looking at its input: the time of each
// turn between two polls, the longest kept apart for the start-up (until the
// first frame painted once the page has loaded in the shown window) and for
// the rest. Only test builds have it, and only when QUARN_STALL_REPORT names
// a file: a thread of its own then keeps that file current (a JSON object
// with "startupMs"; "longestMs", "longestAtMs" and "longTurns", each turn of
// 20 ms or more as [monotonic start, length] in microseconds, after the
// start-up; "stacks", the main thread's stack in some turns that ran past
// 50 ms, as [monotonic start, frames]; and "turns") and the figures are
// printed when the loop ends.

#include "shell/shell_core.h"

namespace quarn::shell {

// On the main thread, before its loop runs.
void install_stall_watch(ShellCore& core);
// After the loop returned.
void report_stall_watch();

}  // namespace quarn::shell
