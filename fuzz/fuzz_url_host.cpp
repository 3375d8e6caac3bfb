// Reads arbitrary text as a URL's host, of a special scheme or (when the
// first byte is odd) an opaque one. Any input gives a host or a failure,
// never a crash; a host written back parses again to itself.

#include <cstdlib>
#include <string_view>

#include "remote/address/url_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool opaque = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto host = quarn::remote::parse_host(text, opaque);
  if (!host) return 0;
  // An empty opaque host parses, a special one does not: both stay as they are.
  if (host->empty()) return 0;
  auto again = quarn::remote::parse_host(*host, opaque);
  if (!again || *again != *host) std::abort();
  return 0;
}
