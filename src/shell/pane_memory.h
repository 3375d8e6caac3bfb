#pragma once
// The bound on a web pane's memory. The panes' web processes get WebKit's
// memory-pressure settings: from half of the bound the engine frees what it
// can, harder from three quarters, and a process that passes the bound all
// the same is ended, which its pane then says (pane_ending.h). The main
// view's process has no bound.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/g_owned.h"

namespace quarn::shell {

// A quarter of the machine's memory, within these.
inline constexpr std::uint64_t kPaneMemoryFloorMb = 768;
inline constexpr std::uint64_t kPaneMemoryCeilingMb = 3072;
// How often a pane's process measures itself: a page that allocates fast
// passes the bound by what it takes in this time before it is ended.
inline constexpr std::chrono::milliseconds kPaneMemoryPoll{500};
// Test-only: a whole number of MiB, 64 or more, that replaces the bound.
inline constexpr const char* kPaneMemoryTestVariable = "QUARN_TEST_PANE_MEMORY_MB";

// The bound in MiB for a machine of `machine_bytes` (0: unknown, the
// ceiling); `test_value`, when it is a whole number of 64 or more, instead.
std::uint64_t pane_memory_limit_mb(std::uint64_t machine_bytes, std::optional<std::string_view> test_value);

// The bound for this machine and process.
std::uint64_t pane_memory_limit_mb();

using MemoryPressureSettings = GOwned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;

// WebKit's settings for processes bounded at `limit_mb`.
MemoryPressureSettings pane_memory_settings(std::uint64_t limit_mb);

}  // namespace quarn::shell
