/*
 * Sets up spdlog from the environment: the filter variable decides whether a logger exists, and
 * its text then adjusts the levels.
 */
#include "app/app_logger.h"

#include <cstdlib>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

namespace quarn::app {

std::optional<LoggerSettings> logger_settings_from_env() {
  const char* filter = std::getenv(kLogFilterVariable);
  if (!filter) return std::nullopt;
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset and keeps the colours.
  return LoggerSettings{filter, !(no_color && *no_color)};
}

void install_app_logger(std::FILE* out) {
  auto settings = logger_settings_from_env();
  // Makes a second call harmless: spdlog throws when a name is registered twice.
  if (spdlog::get("quarn")) return;
  if (!settings) {
    // The library's own default logger would still write to the console.
    spdlog::set_level(spdlog::level::off);
    return;
  }
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      out, settings->colours ? spdlog::color_mode::always : spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("quarn", std::move(sink));
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  // Trace is the lowest level, so each message is flushed as it is written.
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  spdlog::set_default_logger(logger);
  // Without directives only errors pass.
  spdlog::set_level(spdlog::level::err);
  // Runs after the error default, which it would otherwise lose its levels to.
  if (!settings->filter.empty()) spdlog::cfg::helpers::load_levels(settings->filter);
}

}  // namespace quarn::app
