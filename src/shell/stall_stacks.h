#pragma once
// The main thread's stack during a long turn, for the stall watch of test
// builds: another thread signals the main thread, whose handler only takes
// the return addresses; they are named afterwards, outside the handler, as
// module and offset, which addr2line turns into functions and lines.

#include <chrono>
#include <string>
#include <vector>

namespace quarn::shell {

// On the main thread, once: it is the thread later calls sample.
void prepare_stack_sampling();

// From another thread: the main thread's frames now, innermost first, each
// "module+0xoffset"; empty when it did not answer within `wait`.
std::vector<std::string> sample_main_stack(std::chrono::milliseconds wait);

}  // namespace quarn::shell
