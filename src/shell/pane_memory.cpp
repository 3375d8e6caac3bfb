/*
 * Works out the memory bound of a web pane in MiB and packs it into WebKit's settings object. The
 * overload without arguments gathers the machine's memory and the test variable and hands them to
 * the other, whose result rests on its arguments alone.
 */
#include "shell/pane_memory.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/system_facts.h"

namespace quarn::shell {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLowestTestLimitMb = 64;

}  // namespace

std::uint64_t pane_memory_limit_mb(std::uint64_t machine_bytes, std::optional<std::string_view> test_value) {
  if (test_value) {
    std::uint64_t mb = 0;
    auto [end, ec] = std::from_chars(test_value->data(), test_value->data() + test_value->size(), mb);
    // The whole text must be the number: "512" replaces the bound, while "512MB", "63" and an
    // empty text fall through to the machine's own.
    if (ec == std::errc() && end == test_value->data() + test_value->size() && mb >= kLowestTestLimitMb) return mb;
  }
  if (machine_bytes == 0) return kPaneMemoryCeilingMb;
  // 8 GiB gives 2048; 2 GiB gives 512, raised to 768; 16 GiB gives 4096, cut to 3072.
  return std::clamp(machine_bytes / 4 / kMiB, kPaneMemoryFloorMb, kPaneMemoryCeilingMb);
}

std::uint64_t pane_memory_limit_mb() {
  const char* test = std::getenv(kPaneMemoryTestVariable);
  return pane_memory_limit_mb(platform::physical_memory_bytes(),
                              test != nullptr ? std::optional<std::string_view>(test) : std::nullopt);
}

MemoryPressureSettings pane_memory_settings(std::uint64_t limit_mb) {
  MemoryPressureSettings settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), static_cast<guint>(limit_mb));
  // Each threshold must lie above the one before it when it is set: the
  // kill threshold first, then the strict and the conservative ones.
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.5);
  webkit_memory_pressure_settings_set_poll_interval(
      settings.get(), std::chrono::duration<double>(kPaneMemoryPoll).count());
  return settings;
}

}  // namespace quarn::shell
