#pragma once
// What the crash handlers need to know about the calling thread, readable
// from a signal handler.

namespace quarn::platform::detail {

// The name given to the calling thread, "main", or "unnamed"; never null.
const char* thread_name_for_crash() noexcept;

// Gives the calling thread its own stack for signal handlers, so that a stack
// overflow still leaves room to write its crash block. Freed at thread exit.
void prepare_thread_for_crashes();

}  // namespace quarn::platform::detail
