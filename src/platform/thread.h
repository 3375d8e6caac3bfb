#pragma once
// Every thread of ours starts here: it gets its name and a stated owner, and a
// body that throws is recorded in the crash log and ends only its own thread.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace quarn::platform {

// Names the calling thread. The OS keeps the first 15 bytes; the crash log
// keeps the whole name (up to 127 bytes).
void name_current_thread(std::string_view name);

// The calling thread's name as the crash log shows it: the name it was given,
// "main" for the process's main thread, otherwise "unnamed".
std::string current_thread_name();

// Starts `body` on a new thread called `name` (empty: an unnamed thread).
// `owner` names who joins or detaches the thread; failure reports show it.
// Fails with a text when the system refuses a new thread.
Result<std::thread> start_thread(std::string name, std::string owner, std::function<void()> body);

}  // namespace quarn::platform
