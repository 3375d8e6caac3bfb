/*
 * Turns a request path into the bytes and content type of an embedded file. resolve_asset forms
 * candidate keys and tries them in order; lookup_asset finds each through the seeded hash and the
 * slots, and brotli_decode unpacks a hit. The table is only read, and nothing is cached, so each
 * hit is decoded anew.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <array>

#include "common/text.h"
#include "shell/asset_hash.h"

namespace quarn::shell {

namespace {

constexpr std::size_t kDecodeBuffer = 4096;

// Returns -1 for a non-hex character, which leaves the escape undecoded.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2F" gives 2 * 16 + 15 = 47, a slash; a malformed or cut-off escape such as "%zz" or "%4"
    // stays as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]);
      int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Converted once all bytes are together, since one character may span several escapes, as
  // "%C3%A9" does.
  return lossy_utf8(bytes);
}

// "/" plus the path's components, a backslash counting as a separator too.
std::string key_of(std::string_view path) {
  std::string key = "/";
  for (char c : path) key.push_back(c == '\\' ? '/' : c);
  return key;
}

}  // namespace

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kDecodeBuffer> input{};
  std::array<std::uint8_t, kDecodeBuffer> output{};
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = input.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      // An empty stream ends here too, before the first decoder call.
      if (consumed == stream.size()) break;  // truncated stream
      // A 10000-byte stream is fed as 4096, 4096 and 1808 bytes.
      std::size_t n = std::min(kDecodeBuffer, stream.size() - consumed);
      std::copy_n(stream.data() + consumed, n, input.data());
      consumed += n;
      avail_in = n;
      next_in = input.data();
    }
    // When the decoder needs more output room, the loop returns here with the unread input kept
    // and the output buffer free again.
    std::size_t avail_out = output.size();
    std::uint8_t* next_out = output.data();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(output.data()), output.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  // Bytes after the end of the stream make it as bad as a truncated one.
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && consumed == stream.size();
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
  if (table.slots.empty()) return std::nullopt;
  // The mask works as a modulo only for a power-of-two size: with 8 slots, hash 29 gives 29 & 7 =
  // 5.
  std::uint64_t slot = asset_hash(key, table.seed) & (table.slots.size() - 1);
  std::uint16_t index = table.slots[slot];
  if (index == 0 || index > table.entries.size()) return std::nullopt;
  const AssetEntry& entry = table.entries[index - 1];
  // An unknown key can land on an occupied slot, so the stored key decides.
  if (entry.key != key) return std::nullopt;
  return brotli_decode({entry.data, entry.size});
}

// Matching is case-sensitive: "/A.PNG" gets the octet-stream fallback.
std::string_view asset_content_type(std::string_view key) {
  auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

Result<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Trimmed before decoding, so an escaped slash at the end is kept.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  std::string key = key_of(path);
  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html". The last makes
  // unknown paths serve the start page, so failure means that entry is missing or undecodable too.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = lookup_asset(table, candidate)) {
      // The type follows the key that matched, so "/docs" served from "/docs.html" is HTML.
      return ServedAsset{std::move(*bytes), std::string(asset_content_type(candidate))};
    }
  }
  return fail("asset not found: " + path);
}

}  // namespace quarn::shell
