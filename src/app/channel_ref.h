#pragma once
// The number of a byte channel the page handed over as "__CHANNEL__:<n>",
// on its own so that what only passes a channel on needs no argument reader.

#include <cstdint>

namespace quarn::app {

struct ChannelRef {
  std::uint32_t id = 0;
};

}  // namespace quarn::app
