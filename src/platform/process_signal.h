#pragma once
// Asking processes to end, for terminals the application runs itself.

#include <cstdint>

namespace quarn::platform {

// Asks the process group led by `pgid` to end as a closed terminal would
// (a hang-up). The outcome is not reported: the caller polls and kills.
void hang_up_group(std::uint32_t pgid);

// Ends one process at once (not its group or its children); false when no
// such process could be signalled.
bool kill_process(std::uint32_t pid);

}  // namespace quarn::platform
