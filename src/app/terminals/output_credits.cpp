#include "app/terminals/output_credits.h"

namespace quarn::app::terminals {

std::shared_ptr<client::OutputCredit> OutputCredits::open(std::uint32_t channel) {
  auto credit = std::make_shared<client::OutputCredit>();
  credits_.with([&](auto& credits) {
    // Bindings that ended leave their numbers here; they go as new ones come.
    std::erase_if(credits, [](const auto& entry) { return entry.second.expired(); });
    credits[channel] = credit;
  });
  return credit;
}

void OutputCredits::report(std::uint32_t channel, std::uint64_t total) {
  auto credit = credits_.with([&](auto& credits) -> std::shared_ptr<client::OutputCredit> {
    auto it = credits.find(channel);
    return it == credits.end() ? nullptr : it->second.lock();
  });
  // Outside the map's lock: a report may start the binding's catch-up.
  if (credit) credit->set_parsed(total);
}

}  // namespace quarn::app::terminals
