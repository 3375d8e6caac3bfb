#pragma once
// Reading a configuration file that may not exist yet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace quarn::config {

// The whole file as UTF-8 text; nullopt when it (or a folder on its path)
// does not exist; otherwise the system's text with "(os error N)", or
// "stream did not contain valid UTF-8".
Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path);

// A failure of reading or parsing the file at `path`, named by it, so that
// the user learns which file it is: "<path>: <text>".
std::string failure_in_file(const std::filesystem::path& path, std::string_view text);

// The file read and parsed by `parse` (text to Result<T>); nullopt when it
// does not exist. Every failure is named by the path.
template <class Parse, class T = std::decay_t<decltype(*std::declval<Parse&>()(std::string_view()))>>
Result<std::optional<T>> read_parsed_if_exists(const std::filesystem::path& path, Parse parse) {
  auto text = read_text_if_exists(path);
  if (!text) return fail(failure_in_file(path, text.error()));
  if (!*text) return std::optional<T>();
  auto parsed = parse(**text);
  if (!parsed) return fail(failure_in_file(path, parsed.error()));
  return std::optional<T>(std::move(*parsed));
}

}  // namespace quarn::config
