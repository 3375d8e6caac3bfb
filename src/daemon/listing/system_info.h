#pragma once
// The SystemInfo block of every HelloOk.

#include <cstdint>

#include "platform/system_facts.h"
#include "protocol/handshake.h"

namespace quarn::daemon {

protocol::SystemInfo system_info_from(const platform::SystemFacts& facts, std::uint64_t uptime_secs);

// Gathered once per process at the first call (later callers wait for that
// first build) and copied afterwards with a fresh uptime.
protocol::SystemInfo system_info_reply();

}  // namespace quarn::daemon
