// Reads arbitrary text as an absolute URL. Any input gives a URL or a
// failure, never a crash; a URL written back parses again to itself, and
// holds no control or non-ASCII byte: every part carries those
// percent-encoded.

#include <cstdlib>
#include <string_view>

#include "remote/address/url_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = quarn::remote::normalize_absolute_url(text);
  if (!url) {
    if (url.error().empty()) std::abort();
    return 0;
  }
  for (unsigned char c : *url)
    if (c < 0x20 || c > 0x7e) std::abort();
  auto again = quarn::remote::normalize_absolute_url(*url);
  if (!again || *again != *url) std::abort();
  return 0;
}
