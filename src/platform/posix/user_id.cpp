/*
 * Builds a name from the effective user id, limited to ASCII letters, digits, hyphens and
 * underscores.
 */
#include "platform/user_id.h"

#include <unistd.h>

namespace quarn::platform {

std::string object_name_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Replacement is per byte, so a two-byte UTF-8 character becomes two underscores.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

unsigned current_uid() { return static_cast<unsigned>(::geteuid()); }

std::string user_sid_string() { return object_name_safe("S-1-22-1-" + std::to_string(current_uid())); }

}  // namespace quarn::platform
