#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.h"

namespace quarn::update {

// How a request waits and whom it trusts. The product always uses the
// defaults; tests shorten the waits and name their own certificate authority.
struct HttpOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  // Longest silence while the reply is awaited or read, not the whole transfer.
  std::chrono::milliseconds read_timeout{30'000};
  // Test-only: a PEM file of authorities trusted instead of the system's.
  // Certificates and host names are verified either way.
  std::string ca_file;
};

// Redirects followed in a row before the next one fails the request.
inline constexpr int kMaxRedirects = 4;

// GETs `url` (http or https) with a client of its own, following up to four
// redirects, and answers the body when it is at most `limit` bytes. Never
// holds more than limit + 1 bytes of a reply. Failures:
//   "GET {url}: {why}"       the request failed or the status was 400 or higher
//   "reading {url}: {why}"   the body could not be read
//   "response from {url} exceeds the {limit}-byte cap"
Result<std::string> http_get_capped(const std::string& url, std::size_t limit, const HttpOptions& options = {});

}  // namespace quarn::update
