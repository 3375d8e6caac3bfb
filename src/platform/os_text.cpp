/*
 * Turns plain strings and paths into OsText through one check, a search for a NUL byte, so the
 * path and list forms accept exactly what the single form does.
 */
#include "platform/os_text.h"

namespace quarn::platform {

Result<OsText, std::error_code> OsText::from(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(std::make_error_code(std::errc::invalid_argument));
  return OsText(std::string(text));
}

Result<OsText, std::error_code> OsText::from_path(const std::filesystem::path& path) { return from(std::string_view(path.native())); }

Result<std::vector<OsText>, std::error_code> OsText::from_each(const std::vector<std::string>& texts) {
  std::vector<OsText> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    // The first refused text ends the call with its error; no partial list is returned.
    QUARN_TRY_ASSIGN(auto checked, from(text));
    out.push_back(std::move(checked));
  }
  return out;
}

}  // namespace quarn::platform
