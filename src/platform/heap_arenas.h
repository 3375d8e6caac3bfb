#pragma once
// The allocator of a process that keeps a thread per session. By default
// each new thread that allocates gets a heap of its own, up to eight per
// processor core, and every such heap keeps pages resident for the few bytes
// its thread holds while it only waits.

namespace quarn::platform {

// From now on threads share at most one heap per processor core: as many as
// can allocate at the same moment. Meant for start-up, before the threads.
void share_heaps_by_core();

}  // namespace quarn::platform
