/*
 * Sorts through a side vector that pairs each entry with its lower-cased name, so the case mapping
 * runs once per entry and not in each comparison.
 */
#include "daemon/files/name_order.h"

#include <algorithm>

#include "common/unicode_text.h"

namespace quarn::daemon::files {

void sort_entries(std::vector<protocol::FsEntryInfo>& entries) {
  struct Keyed {
    bool folder;
    std::string key;
    protocol::FsEntryInfo entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  // Braced initializers run left to right, so the key is made before the entry is moved from.
  for (auto& e : entries) keyed.push_back({e.isDir, unicode_lower(e.name), std::move(e)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.folder != b.folder) return a.folder;
    // std::string compares as unsigned bytes, so UTF-8 sorts by code point.
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

}  // namespace quarn::daemon::files
