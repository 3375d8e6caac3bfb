#include "relay/queue_budget.h"

#include "relay/outbox.h"

namespace quarn::relay {
namespace {

// What a queue that gives way drops at least, so that a flood at the bound
// looks for the longest queue once per this many bytes, not per packet.
constexpr std::size_t kDropAtLeast = 64 * 1024;

}  // namespace

bool QueueBudget::make_room(std::size_t size, const Outbox& asking) {
  std::lock_guard lock(mutex_);
  Outbox* longest = nullptr;
  for (Outbox* queue : queues_)
    if (!longest || queue->held() > longest->held()) longest = queue;
  if (!longest || longest == &asking || asking.held() + size >= longest->held()) return false;
  return longest->drop_oldest(std::max(size, kDropAtLeast)) > 0;
}

}  // namespace quarn::relay
