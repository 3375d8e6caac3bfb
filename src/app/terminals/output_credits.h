#pragma once
// The credits of the terminal bindings the page has open, by the number of
// the channel their output goes to: the page reports what its emulator has
// parsed under that number, which names one binding exactly (a terminal
// that attaches again gets a new channel and a new credit).

#include <cstdint>
#include <map>
#include <memory>

#include "base/guarded.h"
#include "client/output_credit.h"

namespace quarn::app::terminals {

class OutputCredits {
 public:
  // A fresh credit for the binding whose output goes to channel `channel`;
  // it replaces one the number had. Held only by whoever forwards the
  // output, so it goes with the binding.
  std::shared_ptr<client::OutputCredit> open(std::uint32_t channel);
  // The page has parsed `total` bytes of that binding; a number without a
  // live binding is ignored.
  void report(std::uint32_t channel, std::uint64_t total);

 private:
  Guarded<std::map<std::uint32_t, std::weak_ptr<client::OutputCredit>>> credits_;
};

}  // namespace quarn::app::terminals
