/*
 * Keeps a total and a count per device under one mutex, so both limits hold across threads.
 */
#include "node/pairing_slots.h"

namespace quarn::node {

std::optional<PairingSlots::Slot> PairingSlots::take(const remote::EndpointKey& device) {
  std::lock_guard lock(mutex_);
  auto& mine = by_device_[device];
  if (taken_ >= kMaxPairingLinks || mine >= kMaxPairingLinksPerDevice) {
    // The lookup above created this entry at zero; erasing it keeps refused devices from filling
    // the map.
    if (mine == 0) by_device_.erase(device);
    return std::nullopt;
  }
  ++taken_;
  ++mine;
  return Slot(*this, device);
}

void PairingSlots::give_back(const remote::EndpointKey& device) {
  std::lock_guard lock(mutex_);
  --taken_;
  auto found = by_device_.find(device);
  if (found != by_device_.end() && --found->second == 0) by_device_.erase(found);
}

}  // namespace quarn::node
