#pragma once
// The page's files, stored Brotli-compressed in the executable's read-only
// data and found by exact key ("/index.html", "/assets/...").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarn::shell {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

// A static exact-match map: `slots` has a power-of-two size; each holds an
// index into `entries` plus one, or 0 for an empty slot.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::uint16_t> slots;
  std::uint64_t seed = 0;
};

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

// One hash, one key comparison, then a full decode into a fresh buffer.
// Nothing for a missing key or a stream that does not decode.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

// What the application protocol serves for a request path; fails with
// "asset not found: <path>".
Result<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

// The content type by the key's extension.
std::string_view asset_content_type(std::string_view key);

// Decodes one whole Brotli stream.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

}  // namespace quarn::shell
