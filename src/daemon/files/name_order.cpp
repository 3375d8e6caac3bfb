#include "daemon/files/name_order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace quarn::daemon::files {

std::string unicode_lower(std::string_view utf8) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale: no language-specific rules, the full mappings of
  // SpecialCasing (one character may become several).
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

void sort_entries(std::vector<protocol::FsEntryInfo>& entries) {
  struct Keyed {
    bool folder;
    std::string key;
    protocol::FsEntryInfo entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) keyed.push_back({e.isDir, unicode_lower(e.name), std::move(e)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.folder != b.folder) return a.folder;
    // std::string compares as unsigned bytes, so UTF-8 sorts by code point.
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

}  // namespace quarn::daemon::files
