#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn::test {

// Reads from a stream with read_some until `n` bytes came; stops early, with
// what came, when the stream ends or fails, so a short answer shows in the
// comparison instead of hanging the test.
template <class Stream>
std::string read_exactly(Stream& stream, std::size_t n) {
  std::string out;
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(n, 64 * 1024));
  while (out.size() < n) {
    auto got = stream.read_some(std::span(buffer.data(), std::min(buffer.size(), n - out.size())));
    if (!got || *got == 0) break;
    out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  return out;
}

}  // namespace quarn::test
