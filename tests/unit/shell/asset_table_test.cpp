/*
 * Tests how packed Brotli assets are found and which one answers a request path. lookup_asset
 * wants the exact key and decodes the stored stream, while resolve_asset first normalises the path
 * and falls back to the index page when nothing matches. Most lookups use the embedded fixture
 * pages; OneEntry makes a table with a single key, for the cases where the index page is absent or
 * its stream is damaged.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/asset_table.h"
#include "shell/embedded_assets.h"

namespace quarn::shell {
namespace {

// The fixture folder packed at build time (tests/unit/shell/pages).
const AssetTable& table() {
  // Built on the first call and then shared, so the returned reference stays valid for later
  // tests.
  static const AssetTable t = embedded_assets();
  return t;
}

TEST(AssetTable, LooksUpExactKeysOnly) {
  EXPECT_EQ(lookup_asset(table(), "/docs.html"), "docs page\n");
  EXPECT_EQ(lookup_asset(table(), "/assets/app-AbC123.js"), "export const x = 1;\n");
  // Near misses: no leading slash, a shorter name, a trailing space and another case. Neither ""
  // nor "/" falls back to the index here, as that is left to resolve_asset.
  for (std::string_view missing : {"docs.html", "/docs.htm", "/docs.html ", "/DOCS.html", "", "/"}) {
    EXPECT_FALSE(lookup_asset(table(), missing)) << missing;
  }
  // Changes when a file is added to the fixture folder or removed from it.
  EXPECT_EQ(table().entries.size(), 6u);
}

TEST(AssetTable, ResolvesRequestPaths) {
  struct Case {
    std::string_view path;
    std::string_view body_start;
    std::string_view type;
  } cases[] = {
      {"/", "<!doctype html><title>fixture", "text/html; charset=utf-8"},
      {"", "<!doctype html><title>fixture", "text/html; charset=utf-8"},
      {"/index.html/", "<!doctype html><title>fixture", "text/html; charset=utf-8"},
      {"/docs", "docs page", "text/html; charset=utf-8"},
      {"/guide", "guide index", "text/html; charset=utf-8"},
      {"/guide/", "guide index", "text/html; charset=utf-8"},
      {"/assets/app-STALE.js", "<!doctype html><title>fixture", "text/html; charset=utf-8"},
      {"/no/such/route", "<!doctype html><title>fixture", "text/html; charset=utf-8"},
      {"/assets/app-AbC123.js", "export const", "text/javascript; charset=utf-8"},
      {"/assets/%61pp.css", "body{}", "text/css; charset=utf-8"},
      {"/assets\\app.css", "body{}", "text/css; charset=utf-8"},
      {"assets/app.css", "body{}", "text/css; charset=utf-8"},
      {"/assets/font-latin-400-normal.woff2", "wOF2fake", "font/woff2"},
      // A broken escape stays as it was written.
      {"/assets/app%2", "<!doctype html><title>fixture", "text/html; charset=utf-8"},
  };
  // The content type follows the asset that is served, not the path asked for: the stale script
  // name gets the index page and therefore text/html. In "%61pp.css" the escape decodes to "a",
  // and a backslash counts as a slash.
  for (const Case& c : cases) {
    auto served = resolve_asset(table(), c.path);
    ASSERT_TRUE(served.ok()) << c.path;
    EXPECT_TRUE(served->bytes.starts_with(c.body_start)) << c.path << ": " << served->bytes;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
}

std::string compress(std::string_view data) {
  // Goes in as the room available and comes back as the length written, so the string must be cut
  // to it afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built by hand: one key per slot, hash seed 0 with a single slot.
struct OneEntry {
  // entry points into this string and table() returns spans over this object's members. The object
  // must therefore outlive the table and stay where it is once entry is set.
  std::string stream;
  AssetEntry entry;
  std::uint16_t slot = 1;
  AssetTable table() const { return {std::span(&entry, 1), std::span(&slot, 1), 0}; }
};

TEST(AssetTable, WithoutTheIndexPageARequestFailsWithItsPath) {
  OneEntry one{compress("x"), {}, 1};
  // Set only now, because the pointer must refer to the stream inside one, not to the temporary it
  // was built from.
  one.entry = {"/only.js", reinterpret_cast<const unsigned char*>(one.stream.data()), one.stream.size()};
  EXPECT_EQ(resolve_asset(one.table(), "/only.js")->bytes, "x");
  auto missing = resolve_asset(one.table(), "/a%20b/");
  ASSERT_FALSE(missing.ok());
  // The text names the path after decoding and without its outer slashes.
  EXPECT_EQ(missing.error(), "asset not found: a b");
  // Escapes that are not UTF-8 show as replacement characters in the text.
  EXPECT_EQ(resolve_asset(one.table(), "/%FF").error(), "asset not found: \xEF\xBF\xBD");
}

TEST(AssetTable, ABrokenStreamCountsAsMissing) {
  // Every seventh byte is varied so that the input is not one long run of the same letter.
  std::string big(100000, 'q');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::string good = compress(big);
  EXPECT_EQ(brotli_decode({reinterpret_cast<const unsigned char*>(good.data()), good.size()}), big);
  std::string truncated = good.substr(0, good.size() / 2);
  std::string trailing = good + "junk";
  std::string garbage = "\xff\xff\xff\xff not brotli";
  // Half a stream, a whole one with extra bytes behind it, and bytes that are no stream at all are
  // refused alike.
  for (const std::string* bad : {&truncated, &trailing, &garbage}) {
    EXPECT_FALSE(brotli_decode({reinterpret_cast<const unsigned char*>(bad->data()), bad->size()}));
    OneEntry one{*bad, {}, 1};
    one.entry = {"/index.html", reinterpret_cast<const unsigned char*>(one.stream.data()), one.stream.size()};
    EXPECT_FALSE(lookup_asset(one.table(), "/index.html"));
    // The key is present, yet the failed decoding gives the same error as an absent page.
    EXPECT_EQ(resolve_asset(one.table(), "/").error(), "asset not found: index.html");
  }
}

}  // namespace
}  // namespace quarn::shell
