#pragma once
// The application's text logger: it exists only when QUARN_LOG is set (an
// empty value included), reads its filter from that value, and writes
// without colours when NO_COLOR is set to anything.

#include <cstdio>
#include <optional>
#include <string>

namespace quarn::app {

inline constexpr const char* kLogFilterVariable = "QUARN_LOG";

struct LoggerSettings {
  std::string filter;  // spdlog level directives, e.g. "debug" or "quarn=trace"
  bool colours = true;
};

// None when the filter variable is absent.
std::optional<LoggerSettings> logger_settings_from_env();

// Installs a logger named "quarn" writing to `out` as the process's default
// when the environment asks for one; a logger installed earlier stays.
void install_app_logger(std::FILE* out = stdout);

}  // namespace quarn::app
