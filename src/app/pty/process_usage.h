#pragma once
// What the statistics commands answer: the use of one process or process
// tree, and of the application together with this machine's daemon.

#include <cstdint>
#include <optional>

#include "json/json.h"
#include "protocol/cpu_share.h"

namespace quarn::app {

struct ProcessUsage {
  std::uint32_t pid = 0;
  protocol::CpuShare cpu;  // percent of one processor; not finite: null
  std::uint64_t memoryBytes = 0;
  bool operator==(const ProcessUsage&) const = default;
  static constexpr auto json_record() {
    using P = ProcessUsage;
    return json::record("ProcessUsage", json::field("pid", &P::pid), json::field("cpu", &P::cpu),
                        json::field("memoryBytes", &P::memoryBytes));
  }
};

struct UsageStats {
  protocol::CpuShare cpu;
  std::uint64_t memoryBytes = 0;
  std::optional<ProcessUsage> app;
  std::optional<ProcessUsage> daemon;
  static constexpr auto json_record() {
    using U = UsageStats;
    return json::record("UsageStats", json::field("cpu", &U::cpu), json::field("memoryBytes", &U::memoryBytes),
                        json::field("app", &U::app), json::field("daemon", &U::daemon));
  }
};

}  // namespace quarn::app

QUARN_JSON_EXTERN(quarn::app::ProcessUsage);
QUARN_JSON_EXTERN(std::optional<quarn::app::ProcessUsage>);
QUARN_JSON_EXTERN(quarn::app::UsageStats);
