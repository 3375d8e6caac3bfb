// The bodies this layer answers itself, the shapes the commands run in, and
// the refusals of the file commands before any daemon is asked.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>

#include "app/push_headers.h"
#include "app/service_commands.h"
#include "dispatch_harness.h"
#include "support/scoped_env.h"

namespace quarn::test {
namespace {

// The one refusal the file commands below share once their arguments are accepted and no client is
// found.
const std::string kNoClient = "error: remote file browsing requires a connected node";

// Checks the layout of the text and that fifty calls in a row give fifty different ones.
TEST(NewUuid, GivesDistinctVersionSevenTexts) {
  Dispatch d;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string answer = d.json("new_uuid_v7");
    // The answer is seven characters of prefix (json: and the opening quote), 36 of id and a
    // closing quote, 44 in all; hence the substr from 7 below.
    ASSERT_EQ(answer.size(), std::string("json: \"\"").size() + 36) << answer;
    std::string text = answer.substr(7, 36);
    EXPECT_EQ(text[8], '-');
    EXPECT_EQ(text[13], '-');
    EXPECT_EQ(text[18], '-');
    EXPECT_EQ(text[23], '-');
    // In the 8-4-4-4-12 layout the third group starts at index 14, and its first digit is the
    // version.
    EXPECT_EQ(text[14], '7');
    // The fourth group starts with the variant, whose top two bits are 10, so the digit is 8, 9, a
    // or b.
    EXPECT_TRUE(std::string("89ab").find(text[19]) != std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(NodeFiles, WithoutAClientEveryNodeCommandRefusesAndNoLocalConnectionIsTried) {
  app::CommandEnv env = full_env();
  // Shared, because the lambda moves into the dispatcher with env while the test still reads the
  // list at the end.
  auto asked = std::make_shared<std::vector<std::string>>();
  // Notes which node was asked for and finds no client, so the list shows how far each call came.
  env.resolve_remote = [asked](std::string_view node) {
    asked->emplace_back(node);
    return client::DaemonClientPtr{};
  };
  Dispatch d(std::move(env));
  // The arguments here decode without fault, up to the largest u32 as a len, so the refusal comes
  // from the lookup of the client and not from decoding.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"fs_list_dir", R"({"path":"/"})"},
      {"fs_list_dir", R"({"path":"/","nodeId":"local"})"},
      {"fs_list_dir", R"({"path":"/","nodeId":null})"},
      {"fs_stat_path", R"({"path":"/","nodeId":"unknown"})"},
      {"fs_preview_file", R"({"path":"/","maxBytes":10,"nodeId":"n1"})"},
      {"fs_pull_file", R"({"path":"/","offset":0,"len":4294967295})"},
      {"fs_move_path", R"({"src":"/a","dst":"/b"})"},
      {"fs_copy_path", R"({"src":"/a","dst":"/b"})"},
      {"fs_remove_path", R"({"path":"/a"})"},
      {"fs_mkdir_path", R"({"path":"/a"})"},
      {"fs_write_file", R"({"path":"/a","contents":""})"},
      {"fs_current_dir", R"({})"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(d.json(name, args), kNoClient) << name << " " << args;
  // No node, a null node and "local" are refused without asking the resolver; the two other names
  // reach it, in the order of the calls.
  EXPECT_EQ(*asked, (std::vector<std::string>{"unknown", "n1"}));
}

// The headers are checked as path, offset, node-id, and the kind of the body comes last.
TEST(PushFile, HeadersAreReadBeforeTheBody) {
  app::CommandEnv env = full_env();
  auto asked = std::make_shared<std::vector<std::string>>();
  env.resolve_remote = [asked](std::string_view node) {
    asked->emplace_back(node);
    return client::DaemonClientPtr{};
  };
  Dispatch d(std::move(env));
  using H = std::map<std::string, std::string, std::less<>>;
  struct Case {
    H headers;
    std::string answer;
  };
  // Cases that end in kNoClient had acceptable headers. The offset is percent-decoded before it is
  // parsed, so %35 is 5. One leading plus is allowed, but a plus alone, a minus even before 0, a
  // space or a trailing letter is not. 18446744073709551615 is the largest 64-bit value, and one
  // more is refused.
  const std::vector<Case> cases = {
      {{}, "error: missing path header"},
      {{{"path", "/a"}}, "error: missing offset header"},
      // A path is a name's bytes, UTF-8 or not.
      {{{"path", "%FF"}, {"offset", "0"}}, kNoClient},
      {{{"path", "/a"}, {"offset", "%FF"}}, "error: offset header is not valid UTF-8"},
      {{{"path", "/a"}, {"offset", "0"}, {"node-id", "n%FF"}}, "error: node-id header is not valid UTF-8"},
      {{{"path", "/a"}, {"offset", ""}}, "error: bad offset header"},
      {{{"path", "/a"}, {"offset", "+"}}, "error: bad offset header"},
      {{{"path", "/a"}, {"offset", "-0"}}, "error: bad offset header"},
      {{{"path", "/a"}, {"offset", "5a"}}, "error: bad offset header"},
      {{{"path", "/a"}, {"offset", " 5"}}, "error: bad offset header"},
      {{{"path", "/a"}, {"offset", "18446744073709551616"}}, "error: bad offset header"},
      {{{"path", "/a"}, {"offset", "18446744073709551615"}}, kNoClient},
      {{{"path", "/a"}, {"offset", "+5"}}, kNoClient},
      {{{"path", "/a"}, {"offset", "%35"}}, kNoClient},
      {{{"path", "/a"}, {"offset", "0"}, {"node-id", "local"}}, kNoClient},
      {{{"path", "/a"}, {"offset", "0"}, {"node-id", "my%20node"}}, kNoClient},
  };
  for (const auto& c : cases) EXPECT_EQ(d.raw("fs_push_file", "data", c.headers), c.answer);
  // Just the last case asks the resolver, and with the decoded name: my%20node arrives as "my
  // node". The others name no node, name "local", or fail at a header first.
  EXPECT_EQ(*asked, (std::vector<std::string>{"my node"}));

  // A call that carries no raw body. Without headers it is still refused for the path, which shows
  // that the headers are read first; once they are in order, the body itself is refused.
  app::CommandCall json_call;
  json_call.name = "fs_push_file";
  EXPECT_EQ(describe(d.call(json_call)), "error: missing path header");
  json_call.headers = {{"path", "/a"}, {"offset", "0"}};
  EXPECT_EQ(describe(d.call(json_call)), "error: fs_push_file expects a raw byte body");
}

// An escape needs a percent sign and two hex digits, in either case; anything else stays as it is,
// a plus sign too. In %%41 the first percent is followed by "%4", no hex pair, so it is kept, and
// %41 then gives A.
TEST(PushFile, PercentDecodingKeepsWhatIsNoEscape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C%3A%5Cdir%5Cf.txt", "C:\\dir\\f.txt"},
      {"%41%61%2f", "Aa/"},
      {"a+b", "a+b"},
      {"100%", "100%"},
      {"a%2", "a%2"},
      {"%zz%4", "%zz%4"},
      {"%%41", "%A"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(app::percent_decode(in), out) << in;
}

TEST(Shapes, AsynchronousCommandsMayAnswerOutOfOrder) {
  app::CommandEnv env = full_env();
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied together with the lambda that captures it, which a plain future
  // cannot.
  auto released = release->get_future().share();
  // Holds daemon_status back until the test sets the promise, so the order of the answers does not
  // depend on timing.
  env.daemon.status = [released] {
    released.wait();
    return std::string("\"slow\"");
  };
  Dispatch d(std::move(env));
  std::vector<std::string> order;
  std::mutex m;
  std::condition_variable cv;
  // Makes a callback for one call. It copies its label, as the parameter is gone when the answer
  // comes, but refers to order, m and cv, which must therefore outlive both answers.
  auto record = [&](std::string what) {
    return [&, what](app::CommandAnswer a) {
      std::lock_guard lock(m);
      order.push_back(what + " " + a.text);
      cv.notify_all();
    };
  };
  app::CommandCall first, second;
  first.name = "daemon_status";
  second.name = "daemon_version_info";
  ASSERT_TRUE(d.dispatcher().invoke(first, record("first")));
  ASSERT_TRUE(d.dispatcher().invoke(second, record("second")));
  {
    // The promise is still unset here, so the one answer that can arrive is the second command's.
    // The block then gives up the mutex before the first command is released.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 1; }));
  }
  release->set_value();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 2; }));
  // The text of an answer is its JSON, so the quotes around version and slow belong to it.
  EXPECT_EQ(order, (std::vector<std::string>{"second \"version\"", "first \"slow\""}));
}

// A command that never waits answers on the caller's thread; one that looks
// at the file system (for the shell) answers from another.
TEST(Shapes, ACommandThatNeverWaitsHasAnsweredWhenInvokeReturns) {
  Dispatch d;
  test::ScopedEnv env;
  // Fixes the shell the last check asks about, so the answer does not depend on the machine's own
  // setting.
  env.set("QUARN_SHELL", std::string("/bin/sh"));
  std::optional<app::CommandAnswer> answer;
  app::CommandCall call;
  call.name = "conpty_sideloaded";
  // The callback writes answer without a lock and the next line reads it without waiting. That
  // holds only because this command answers on the calling thread before invoke returns.
  ASSERT_TRUE(d.dispatcher().invoke(call, [&](app::CommandAnswer a) { answer = std::move(a); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text, "false");
  EXPECT_EQ(d.json("term_shell_kind"), "json: \"posix\"");
}

TEST(UpdateCommand, PassesTheChecksAnswerAndNamesAFailedTask) {
  struct Case {
    std::function<Result<std::string>()> check;
    std::string answer;
  };
  // A result passes through as JSON unchanged, a failure gives its own text, and an exception is
  // caught and reported as a failed task with the exception's text at the end.
  const std::vector<Case> cases = {
      {[]() -> Result<std::string> { return std::string("{\"available\":false}"); }, "json: {\"available\":false}"},
      {[]() -> Result<std::string> { return fail("manifest request failed: 404"); },
       "error: manifest request failed: 404"},
      {[]() -> Result<std::string> { throw std::runtime_error("boom"); },
       "error: update check task failed: task panicked: boom"},
  };
  for (const auto& c : cases) {
    // The environment moves into the Dispatch, so each case builds both anew.
    app::CommandEnv env = full_env();
    env.update_check = c.check;
    Dispatch d(std::move(env));
    EXPECT_EQ(d.json("update_check"), c.answer);
  }
}

TEST(DaemonCommands, HandOverToTheirBodiesWithTheirArguments) {
  Dispatch d;
  EXPECT_EQ(d.json("daemon_peers"), "json: \"peers of <none>\"");
  EXPECT_EQ(d.json("daemon_peers", R"({"node":null})"), "json: \"peers of <none>\"");
  // daemon_peers reads the key "node", not the "nodeId" that the file commands use, so n2 is
  // ignored.
  EXPECT_EQ(d.json("daemon_peers", R"({"node":"n1","nodeId":"n2"})"), "json: \"peers of n1\"");
  EXPECT_EQ(d.json("daemon_restart"), "error: restart refused");
  EXPECT_EQ(d.json("daemon_device_id"), "json: \"" + std::string(64, 'a') + "\"");
  EXPECT_EQ(d.json("webview_close", R"({"label":"pane"})"), "json: \"shell ran webview_close\"");
  EXPECT_EQ(d.json("node_states"), "json: []");
}

// The web panes' arguments are decoded once, here, and reach the shell's
// body as fields; a name reads only the fields it has.
TEST(WebPaneCommands, ReachTheShellWithTheirArgumentsDecoded) {
  struct Case {
    std::string name, args, seen;
  };
  // Each case also sends a key its command does not read, except the last two. Such a key leaves
  // the field at its default: navigate's x of 9 is seen as 0, and create's visible as false. An
  // unread url is empty, which leaves two spaces in the text. The number 1e3 prints as 1000.
  const Case cases[] = {
      {"webview_create", R"({"label":"p","url":"https://a.example/","x":1,"y":2.5,"width":3,"height":4,"visible":true})",
       "webview_create p https://a.example/ 1 2.5 3 4 false"},
      {"webview_navigate", R"({"label":"p","url":"about:blank","x":9})", "webview_navigate p about:blank 0 0 0 0 false"},
      {"webview_bounds", R"({"label":"p","x":-1,"y":0,"width":1e3,"height":0.5,"url":"x"})",
       "webview_bounds p  -1 0 1000 0.5 false"},
      {"webview_visible", R"({"label":"p","visible":true})", "webview_visible p  0 0 0 0 true"},
      {"webview_close", R"({"label":"p"})", "webview_close p  0 0 0 0 false"},
  };
  for (const auto& c : cases) {
    app::CommandEnv env = full_env();
    // Prints the fields of the call, used by the command or not, so that a value which reached the
    // wrong field shows in the answer.
    env.shell_body = [](const app::WebViewCall& call, app::AnswerSink sink) {
      std::ostringstream seen;
      seen << call.name << " " << call.label << " " << call.url << " " << call.x << " " << call.y << " "
           << call.width << " " << call.height << " " << std::boolalpha << call.visible;
      sink(app::CommandAnswer::json_text(json::write(seen.str())));
    };
    Dispatch d(std::move(env));
    EXPECT_EQ(d.json(c.name, c.args), "json: \"" + c.seen + "\"") << c.name;
  }
}

}  // namespace
}  // namespace quarn::test
