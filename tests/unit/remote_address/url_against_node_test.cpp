// The URL parser against the one of the installed Node.js (`new URL()`,
// which follows the URL Standard): on every awkward input below both give
// the same text, or both refuse it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "json/json.h"
#include "remote/address/url_text.h"
#include "support/read_text.h"
#include "support/temp_dir.h"

namespace quarn::remote {
namespace {

// No expected results are kept here, so a new input only has to be added to the list. Inputs must
// be valid UTF-8, since they reach Node.js through a JSON file read as such. A literal is split
// after \xBC where a "c" follows, because the hex escape would otherwise take that letter in.
const std::vector<std::string> kInputs = {
    // Backslashes, missing slashes and spaces.
    "https://h\\path", "https:h/x", "https:/h/x", "https:\\\\h\\a\\b", "http://h/a b?c d#e f", "  https://h/  ",
    "ht\ttp://h\n/x\r", "https://h/\x01x\x7f", "https://h/a\"b<c>d`e{f}g^h|i",
    // Schemes that are not special.
    "mailto:someone@example.com", "mailto:a b", "mailto:a b ?x", "quic://host:7/p", "foo://h/a/../b",
    "foo:/a/./b/../c", "foo:", "foo:/", "foo://", "foo:///x", "foo://[::1]:99/", "foo://a b/", "foo://a%zz/",
    "foo:/.//x", "foo://u:p@h/", "urn:isbn:0451450523", "javascript:alert(1)", "data:text/plain,hi there",
    "FOO+bar-1.2://X/Y", "x:?q#f",
    // Hosts.
    "https://%zz/", "https://%41.example/", "https://EXAMPLE.com./", "https://a..b/", "https://b\xC3\xBC" "cher.de/",
    "https://xn--bcher-kva.de/", "https://xn--/", "https://a_b.example/", "https://a%2Fb/", "https://a b/",
    "https://\xE2\x80\x8D.example/", "https://h:0/", "https://h:443/", "https://h:0443/", "https://h:65535/",
    "https://h:65536/", "https://h:8a/", "https://h:/", "http://h:80/", "ws://h:80/", "wss://h:443/", "ftp://h:21/",
    "https://@h/", "https://u@/", "https://u:p@h/", "https://u:p:q@h/", "https://a@b@h/", "https://u@h:1@x/",
    "https://%75%3A@h/", "https://[::1]/", "https://[0:0:0:0:0:0:0:1]/", "https://[1:0:0:2::3:0]/",
    "https://[1::]/", "https://[::ffff:1.2.3.4]/", "https://[::1.2.3.4]/", "https://[1:2:3:4:5:6:7:8:9]/",
    "https://[::1/", "https://[g::]/", "https://[:1]/", "https://[1:::2]/", "https://[::1.2.3]/",
    "https://[0::1.2.3.256]/", "https://1.2.3.4/", "https://0x7f.1/", "https://0177.0.0.1/", "https://4294967295/",
    "https://4294967296/", "https://1.2.3.4.5/", "https://1.2.3.4./", "https://09/", "https://0x/", "https://1.256/",
    "https://256.1/", "https://a.1/", "https://1.a/", "https://a.0x1/", "https://example.1./",
    // Paths, queries and fragments.
    "http://h/a/./b/../../c", "http://h/%2e/%2E%2e/x", "http://h/..", "http://h/a/..?q", "http://h?q'x", "foo://h?q'x",
    "http://h/#f r`a", "http://h/?#", "http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "http://h/%zz%41",
    // File URLs.
    "file:///C:/x/../..", "file:C|/a", "file://localhost/etc", "file://host/C:/x", "file:/a/b", "file:a",
    "file:///a/../../b", "file://LOCALHOST/x", "file:\\\\h\\x",
    // Not URLs at all.
    "", "relay.example", "not a url", "1https://h/", "://h/", "https://", "http:", "https:///", "https://h:99999999999/",
};

// GCC 12 at -O2 takes appending a literal to a string for a write past its end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
// The whole list goes to a single Node.js process as a JSON file. The answers come back in the
// same order, as the normal text or null, and are matched to the inputs by index. Only acceptance
// and the resulting text are compared; the reason for a refusal is just printed.
TEST(UrlAgainstNode, EveryAwkwardInputGivesWhatNodeGives) {
  const char* node = "/usr/bin/node";
  // Without an executable Node.js the test is skipped, so such a run says nothing about the
  // parser.
  if (::access(node, X_OK) != 0) GTEST_SKIP() << "no Node.js at " << node;
  test::TempDir dir;
  const std::string inputs = dir / "inputs.json", outputs = dir / "outputs.json";
  // The temporary stream closes with this statement, so the file is complete before Node.js
  // starts.
  std::ofstream(inputs) << json::write(kInputs);
  // With -e there is no script path in argv, so the first argument is argv[1]. The try stands
  // inside the map so that a refused input yields null and the rest still run.
  const std::string script =
      "const fs = require('fs');"
      "const inputs = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));"
      "fs.writeFileSync(process.argv[2], JSON.stringify(inputs.map(u => {"
      "  try { return new URL(u).href; } catch (e) { return null; } })));";
  // The shell sees the script in double quotes, so the script must contain no double quote, dollar
  // sign or backtick. The two paths are not quoted and must hold no spaces.
  const std::string command = std::string(node) + " -e \"" + script + "\" " + inputs + " " + outputs;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // A JSON null becomes an empty optional, the same value our side uses for a refusal.
  auto expected = json::read<std::vector<std::optional<std::string>>>(test::read_text(outputs));
  ASSERT_TRUE(expected.ok()) << test::read_text(outputs);
  // This has to stop the test, because the loop indexes the answers by the position of the input.
  ASSERT_EQ(expected->size(), kInputs.size());
  for (std::size_t i = 0; i < kInputs.size(); ++i) {
    auto ours = normalize_absolute_url(kInputs[i]);
    EXPECT_EQ(ours ? std::optional<std::string>(*ours) : std::nullopt, (*expected)[i])
        << json::write(kInputs[i]) << (ours ? "" : " refused: " + ours.error());
  }
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace quarn::remote
