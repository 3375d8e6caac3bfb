/*
 * Runs the update check end to end against scripted servers on the loopback address and compares
 * the JSON or error text it yields. The fixture makes an authority, a TLS server using its
 * certificate, and client options that trust it. A test scripts its routes, then check() puts the
 * server's address into the environment variable and calls update_check, and answer() turns either
 * outcome into one string. Errors before the body start with "GET" and the address, while failures
 * during the body start with "reading".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "local_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_ca.h"
#include "update/fetch_manifest.h"
#include "update/http_get.h"
#include "update/release_target.h"
#include "update/update_check.h"
#include "update/update_url.h"

namespace quarn::update {
namespace {

using test::LocalHttpServer;
using test::ScriptedReply;
using Tail = ScriptedReply::Tail;

// The top-level version (0.1.40) differs from the artifact's (0.1.32) on purpose: kManifestInfo
// expects 0.1.32, so the matching artifact's version wins. The architecture comes from kWantedArch
// so that the artifact matches on whatever machine the test is built for.
const std::string kManifest =
    R"({"version":"0.1.40","pub_date":"2026-02-03T04:05:06Z","artifacts":[)"
    R"({"product":"quarn-app","os":"linux","arch":")" + std::string(kWantedArch) +
    R"(","filename":"quarn.deb","url":"https://dl.test/quarn.deb","sha256":"00","size":10,"version":"0.1.32","format":"deb"}]})";
const std::string kManifestInfo =
    R"({"available":true,"current":"0.1.31","latest":"0.1.32","url":"https://dl.test/quarn.deb","pubDate":"2026-02-03T04:05:06Z"})";

class UpdateCheck : public ::testing::Test {
 protected:
  // The members are already built when this runs, so a failed authority or server shows up here,
  // before a test body uses it.
  void SetUp() override {
    ASSERT_TRUE(ca.ok());
    ASSERT_TRUE(server.ok());
    // A proxy from the surroundings must not stand between the test and its server.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) env.set(name, std::nullopt);
    options.ca_file = ca.pem_path();
  }

  // Runs the whole check against `path` of the test server.
  Result<UpdateInfo> check(const std::string& path) {
    env.set(kUpdateUrlVariable, server.url(path));
    return update_check(options);
  }

  // The text the page would receive.
  static std::string answer(const Result<UpdateInfo>& r) {
    return r ? update_info_json(*r) : "error: " + r.error();
  }

  // Declaration order matters: the authority writes its file into dir, and the server keeps a
  // pointer to the authority. Destruction runs in reverse, so the server goes first.
  test::TempDir dir{"quarn-update"};
  test::TestCa ca{dir / "ca.pem"};
  LocalHttpServer server{&ca};
  test::ScopedEnv env;
  HttpOptions options;
};

TEST_F(UpdateCheck, AnswersTheRecordAsThePageReceivesIt) {
  server.route("/releases/latest.json", {200, {"Content-Type: application/json"}, kManifest});
  EXPECT_EQ(answer(check("/releases/latest.json")), kManifestInfo);
  ASSERT_EQ(server.request_heads().size(), 1u);
  const std::string head = server.request_heads()[0];
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /releases/latest.json HTTP/1.1");
  // The client's own headers only: nothing that identifies the user or the program.
  std::vector<std::string> names;
  // Starts after the request line and steps from line to line, taking the text before each colon.
  // In a head that ends with an empty line, that line starts at size() - 2, which is where the
  // loop stops.
  for (std::size_t at = head.find("\r\n") + 2; at < head.size() - 2; at = head.find("\r\n", at) + 2)
    names.push_back(head.substr(at, head.find(':', at) - at));
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept"}));
}

TEST_F(UpdateCheck, AnyStatusBelow400IsTakenAndFrom400OnItFails) {
  server.route("/203", {203, {}, kManifest});
  server.route("/300", {300, {"Location: /203"}, kManifest});  // not a redirect that is followed
  server.route("/399", {399, {}, "{}"});
  // The error replies carry a valid manifest, so only the status can make them fail; the empty
  // body of /400 must likewise be reported by its status, not as bad JSON.
  server.route("/404", {404, {}, kManifest});
  server.route("/500", {500, {}, kManifest});
  server.route("/400", {400, {}, ""});
  EXPECT_EQ(answer(check("/203")), kManifestInfo);
  EXPECT_EQ(answer(check("/300")), kManifestInfo);
  // An empty object is a valid manifest that offers nothing: latest falls back to the current
  // version, the address to the download page and the date to null.
  EXPECT_EQ(answer(check("/399")),
            R"({"available":false,"current":"0.1.31","latest":"0.1.31","url":"https://quarn.example/download","pubDate":null})");
  for (const char* path : {"/404", "/500", "/400"}) {
    const std::string status = std::string(path).substr(1);
    EXPECT_EQ(answer(check(path)), "error: GET " + server.url(path) + ": HTTP status " + status);
  }
}

TEST_F(UpdateCheck, BlanksAroundTheAddressAreTrimmedInRequestAndErrors) {
  // The blanks include a no-break space, two bytes in UTF-8 (C2 A0), so trimming only ASCII blanks
  // would fail here.
  env.set(kUpdateUrlVariable, " \t" + server.url("/missing") + "\xC2\xA0\n");
  EXPECT_EQ(answer(update_check(options)), "error: GET " + server.url("/missing") + ": HTTP status 404");
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/missing"});
}

TEST_F(UpdateCheck, FollowsFourRedirectsAndFailsOnTheFifth) {
  // Relative, absolute, 303, 307 and 308 forms along the chain.
  server.route("/r1", {301, {"Location: /r2"}, "moved"});
  server.route("/r2", {302, {"Location: " + server.url("/r3")}, ""});
  // A relative target resolves against the address that sent it, so r4 from /r3 means /r4. The
  // next reply tests a lower-case header name and blanks around the value.
  server.route("/r3", {303, {"Location: r4"}, ""});
  server.route("/r4", {307, {"location:   /r5  "}, ""});
  server.route("/r5", {308, {"Location: /final"}, ""});
  server.route("/final", {200, {}, kManifest});

  // Starting at /r2 takes exactly four redirects to reach /final; starting at /r1 adds a fifth.
  EXPECT_EQ(answer(check("/r2")), kManifestInfo);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/r2", "/r3", "/r4", "/r5", "/final"}));

  // The error names the address first asked for, not the one where the chain broke off.
  EXPECT_EQ(answer(check("/r1")), "error: GET " + server.url("/r1") + ": too many redirects (more than 4)");
  // The fifth redirect is refused without asking for its target.
  const auto paths = server.paths();
  // The first five recorded paths belong to the check that began at /r2, so the second check's
  // requests start at index 5.
  EXPECT_EQ(std::vector<std::string>(paths.begin() + 5, paths.end()),
            (std::vector<std::string>{"/r1", "/r2", "/r3", "/r4", "/r5"}));
}

// A file: address is refused both as a redirect target and as the starting address. Here
// rfind(prefix, 0) == 0 means "starts with"; the wording after the prefix is left open.
TEST_F(UpdateCheck, RedirectsNeverLeaveTheWeb) {
  server.route("/to-file", {302, {"Location: file:///etc/hostname"}, ""});
  const auto r = check("/to-file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("GET " + server.url("/to-file") + ": ", 0), 0u) << r.error();
  env.set(kUpdateUrlVariable, "file:///etc/hostname");
  const auto direct = update_check(options);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().rfind("GET file:///etc/hostname: ", 0), 0u) << direct.error();
}

TEST_F(UpdateCheck, TheCapAllowsExactlyItsSizeAndStopsReadingPastIt) {
  std::string exact = R"({"version":"0.2.0"})";
  // Trailing spaces are valid after a JSON value, so the body fills the cap to the last byte and
  // still parses.
  exact.resize(kManifestCap, ' ');
  std::string over = exact + " ";
  server.route("/exact", {200, {}, exact});
  server.route("/over", {200, {}, over});
  // This reply announces no length and never ends, so the check returns only if the client counts
  // the bytes as they arrive.
  server.route("/endless", {200, {}, "{", Tail::endless});
  EXPECT_EQ(answer(check("/exact")),
            R"({"available":true,"current":"0.1.31","latest":"0.2.0","url":"https://quarn.example/download","pubDate":null})");
  for (const char* path : {"/over", "/endless"})
    EXPECT_EQ(answer(check(path)), "error: response from " + server.url(path) + " exceeds the 1048576-byte cap");
}

TEST_F(UpdateCheck, ALimitOfNBytesTakesNAndRefusesOneMore) {
  server.route("/ten", {200, {}, "0123456789"});
  auto ten = http_get_capped(server.url("/ten"), 10, options);
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(*ten, "0123456789");
  auto nine = http_get_capped(server.url("/ten"), 9, options);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error(), "response from " + server.url("/ten") + " exceeds the 9-byte cap");
}

TEST_F(UpdateCheck, SilenceEndsTheRequestOrTheBodyReading) {
  // Shortened so that both silent replies end quickly. The first sends no headers and fails as the
  // GET; the second stalls after them and fails as the reading.
  options.read_timeout = std::chrono::milliseconds(300);
  server.route("/silent", {200, {}, "", Tail::silent});
  server.route("/stall", {200, {}, R"({"version":)", Tail::stall_in_body});
  EXPECT_EQ(answer(check("/silent")), "error: GET " + server.url("/silent") + ": no data for 300 ms");
  EXPECT_EQ(answer(check("/stall")), "error: reading " + server.url("/stall") + ": no data for 300 ms");
}

TEST_F(UpdateCheck, ABodyCutShortFailsItsReading) {
  // The bytes that do arrive form a complete manifest, so the failure has to come from the missing
  // rest of the announced length and not from parsing.
  server.route("/cut", {200, {}, R"({"version":"0.2.0"})", Tail::cut_short});
  const auto r = check("/cut");
  ASSERT_FALSE(r);
  const std::string prefix = "reading " + server.url("/cut") + ": ";
  EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), prefix.size());
}

TEST_F(UpdateCheck, TheBodyMustBeUtf8AndAManifest) {
  // E9 starts a multi-byte sequence in UTF-8, but a quote follows it. Its offset counts from 0:
  // the text up to "caf" fills bytes 0 to 14, so the error names byte 15.
  server.route("/latin1", {200, {}, "{\"version\":\"caf\xE9\"}"});
  // A byte order mark is valid UTF-8, so this body passes the encoding check and fails in the
  // parser, at column 1.
  server.route("/bom", {200, {}, "\xEF\xBB\xBF{}"});
  server.route("/no-url", {200, {},
                           R"({"artifacts":[{"product":"quarn-app","os":"linux","arch":"x64","filename":"f",)"
                           R"("sha256":"s","size":1}]})"});
  server.route("/twice", {200, {}, R"({"version":"1","version":"2"})"});
  EXPECT_EQ(answer(check("/latin1")),
            "error: " + server.url("/latin1") + ": body is not UTF-8: invalid UTF-8 sequence at byte 15");
  EXPECT_EQ(answer(check("/bom")), "error: invalid latest.json: expected value at line 1 column 1");
  // Columns count from 1. Column 100 is the brace that closes the artifact, where the missing
  // field is noticed; column 24 in the next case is the closing quote of the second "version" key.
  EXPECT_EQ(answer(check("/no-url")), "error: invalid latest.json: missing field `url` at line 1 column 100");
  EXPECT_EQ(answer(check("/twice")), "error: invalid latest.json: duplicate field `version` at line 1 column 24");
}

TEST_F(UpdateCheck, AnAuthorityTheSystemDoesNotTrustIsRefused) {
  server.route("/releases/latest.json", {200, {}, kManifest});
  options.ca_file.clear();
  const auto r = check("/releases/latest.json");
  ASSERT_FALSE(r);
  const std::string prefix = "GET " + server.url("/releases/latest.json") + ": ";
  EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), prefix.size());
  // The refusal comes during the TLS handshake, so the server never receives a request head.
  EXPECT_TRUE(server.request_heads().empty());
}

TEST_F(UpdateCheck, PlainHttpFromTheVariableIsAccepted) {
  LocalHttpServer plain(nullptr);
  ASSERT_TRUE(plain.ok());
  plain.route("/latest.json", {200, {}, kManifest});
  env.set(kUpdateUrlVariable, plain.url("/latest.json"));
  // Plain HTTP involves no certificate, so the check must succeed without an authority file.
  options.ca_file.clear();
  EXPECT_EQ(answer(update_check(options)), kManifestInfo);
}

// The kernel completes the TCP connection by itself, so the connect timeout must also cover the
// TLS handshake for this to end. Only the word "time" is expected in the message.
TEST_F(UpdateCheck, AServerThatNeverAnswersTheHandshakeRunsIntoTheConnectTimeout) {
  test::SilentListener mute;
  ASSERT_TRUE(mute.ok());
  options.connect_timeout = std::chrono::milliseconds(300);
  const std::string address = "https://127.0.0.1:" + std::to_string(mute.port()) + "/latest.json";
  env.set(kUpdateUrlVariable, address);
  const auto r = update_check(options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("GET " + address + ": ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("time"), std::string::npos) << r.error();
}

TEST_F(UpdateCheck, AnAddressThatCannotBeReachedFailsTheRequest) {
  // One address cannot be parsed, the other names a port where nothing is expected to listen; both
  // must fail as a GET that quotes the address unchanged.
  for (const std::string& address : {std::string("not an address"), std::string("http://127.0.0.1:1/x")}) {
    env.set(kUpdateUrlVariable, address);
    const auto r = update_check(options);
    ASSERT_FALSE(r) << address;
    EXPECT_EQ(r.error().rfind("GET " + address + ": ", 0), 0u) << r.error();
  }
}

}  // namespace
}  // namespace quarn::update
