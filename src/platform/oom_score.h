#pragma once
// The kernel's choice of what to end when memory runs out. A process may
// make any process of its user a first choice by raising its score
// adjustment, which needs no privilege (lowering it does): the window raises
// its web processes' so that a page that takes the machine's memory is
// ended before the daemon and its shells. Everything here reads /proc, so it
// belongs on a thread that may wait.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarn::platform {

// The highest adjustment: the first process the kernel ends.
inline constexpr int kOomFirstToEnd = 1000;

// The children of this process whose command is `program`, as the kernel
// keeps the name: its first 15 characters.
std::vector<std::uint32_t> children_running(std::string_view program);

// Raises the adjustment of `pid` to `score`, never lowering it; true when it
// raised it. A process that ended, or cannot be written, stays as it is.
bool raise_oom_score(std::uint32_t pid, int score);

// The adjustment of `pid`; none when it cannot be read.
std::optional<int> oom_score_adjustment(std::uint32_t pid);

// The command name of a /proc/<pid>/stat line, between its first '(' and
// its last ')'; none for a line of another form.
std::optional<std::string_view> stat_command_name(std::string_view line);

}  // namespace quarn::platform
