#pragma once
// The links of devices that are not paired, which a live or remembered
// pairing token lets in: each holds a thread while it runs, so only a few run at once, and few
// of those per device, however many devices ask.

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "remote/address/endpoint_id.h"

namespace quarn::node {

inline constexpr std::size_t kMaxPairingLinks = 8;
inline constexpr std::size_t kMaxPairingLinksPerDevice = 2;

class PairingSlots {
 public:
  // A place held for one link; it is given back when the slot goes.
  class Slot {
   public:
    Slot(PairingSlots& slots, const remote::EndpointKey& device) : slots_(&slots), device_(device) {}
    Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)), device_(other.device_) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (slots_) slots_->give_back(device_);
    }

   private:
    PairingSlots* slots_;
    remote::EndpointKey device_;
  };

  // A place for the device's link, or nothing when all are taken.
  std::optional<Slot> take(const remote::EndpointKey& device);

 private:
  void give_back(const remote::EndpointKey& device);
  std::mutex mutex_;
  std::size_t taken_ = 0;
  std::map<remote::EndpointKey, std::size_t> by_device_;
};

}  // namespace quarn::node
