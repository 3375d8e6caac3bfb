/*
 * Caps malloc's arenas at the number of hardware threads, keeping the default when that number is
 * unknown.
 */
#include "platform/heap_arenas.h"

#include <malloc.h>

#include <thread>

namespace quarn::platform {

void share_heaps_by_core() {
#ifdef M_ARENA_MAX
  unsigned cores = std::thread::hardware_concurrency();
  if (cores > 0) ::mallopt(M_ARENA_MAX, static_cast<int>(cores));
#endif
}

}  // namespace quarn::platform
