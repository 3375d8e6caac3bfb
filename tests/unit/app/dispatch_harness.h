/*
 * Turns a command call into one line of text that a test can compare. A test takes the environment
 * from full_env(), changes what it needs, and moves it into Dispatch. There json() and raw() build
 * a call, call() hands it to the dispatcher and blocks until the sink is run, and describe()
 * flattens the outcome. Tests that must not wait between calls go through dispatcher() instead.
 */
#pragma once
// The dispatcher without a window: every managed state registered (or left
// out on purpose), the services of other layers replaced by recorders, and
// calls answered synchronously for the test, also when the command runs as
// a task.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "app/pty/terminal_states.h"
#include "client/daemon_state.h"
#include "config/config_manager.h"
#include "app/service_commands.h"
#include "json/json.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::test {

inline app::CommandEnv full_env() {
  app::CommandEnv env;
  env.states.terminals = std::make_shared<app::TerminalManager>();
  env.states.sys_monitor = std::make_shared<app::SysMonitor>();
  env.states.app_monitor = std::make_shared<app::QuarnProcessMonitor>();
  env.states.config = std::make_shared<config::ConfigManager>(config::NodeServices{
      [] { return std::string("https://relay.quarn.example"); },
      [](std::string_view) -> Result<config::PairedNode> { return fail("pairing is not reachable here"); }});
  env.states.daemon = std::make_shared<client::DaemonState>();
  env.daemon.status = [] { return std::string("\"status\""); };
  env.daemon.version_info = [] { return std::string("\"version\""); };
  env.daemon.restart = []() -> Result<std::string> { return fail("restart refused"); };
  env.daemon.sessions = []() -> Result<std::string> { return fail("quarnd is not running"); };
  env.daemon.peers = [](std::optional<std::string_view> node) -> Result<std::string> {
    return json::write("peers of " + std::string(node.value_or("<none>")));
  };
  env.device_id = []() -> Result<std::string> { return std::string(64, 'a'); };
  env.update_check = []() -> Result<std::string> { return std::string("\"update\""); };
  env.shell_body = [](const app::WebViewCall& call, app::AnswerSink sink) {
    sink(app::CommandAnswer::json_text(json::write("shell ran " + call.name)));
  };
  return env;
}

// "error: <text>", "json: <text>", "bytes: <n>" or "not handled".
inline std::string describe(const std::optional<app::CommandAnswer>& a) {
  if (!a) return "not handled";
  switch (a->kind) {
    case app::CommandAnswer::Kind::error: return "error: " + a->text;
    case app::CommandAnswer::Kind::json: return "json: " + a->text;
    // Only the length is shown: a three-byte answer reads "bytes: 3".
    case app::CommandAnswer::Kind::bytes: return "bytes: " + std::to_string(a->text.size());
  }
  return "?";
}

class Dispatch {
 public:
  explicit Dispatch(app::CommandEnv env = full_env()) : dispatcher_(std::move(env)) {
    // Windows programs look for the home folder in USERPROFILE, others in HOME, so both point at
    // the temporary folder.
    env_.set("USERPROFILE", home_.str());
    env_.set("HOME", home_.str());
  }

  app::Dispatcher& dispatcher() { return dispatcher_; }

  // Waits for the answer of a task; none when the name is no command.
  std::optional<app::CommandAnswer> call(app::CommandCall call) {
    struct Box {
      std::mutex m;
      std::condition_variable cv;
      std::optional<app::CommandAnswer> answer;
      int answers = 0;
    };
    // Shared with the sink, because a late answer may arrive after the wait below has given up and
    // this frame is gone.
    auto box = std::make_shared<Box>();
    bool handled = dispatcher_.invoke(std::move(call), [box](app::CommandAnswer a) {
      std::lock_guard lock(box->m);
      // The first answer is kept; a later one raises the count but cannot replace it.
      if (++box->answers == 1) box->answer = std::move(a);
      box->cv.notify_all();
    });
    if (!handled) return std::nullopt;
    std::unique_lock lock(box->m);
    // The predicate also covers an answer given inside invoke(), before this wait began. On a
    // timeout the test fails and the empty result reads "not handled" too.
    bool answered = box->cv.wait_for(lock, std::chrono::seconds(20), [&] { return box->answer.has_value(); });
    EXPECT_TRUE(answered) << "no answer";
    return box->answer;
  }

  std::string json(const std::string& name, const std::string& args = "{}") {
    // Before :: the compiler looks up only namespaces and types, so json:: still means the
    // namespace inside a method named json.
    auto parsed = json::read<json::SortedValue>(args);
    EXPECT_TRUE(parsed.ok()) << args;
    app::CommandCall c;
    c.name = name;
    c.args = *parsed;
    return describe(call(std::move(c)));
  }

  std::string raw(const std::string& name, std::string body = {},
                  std::map<std::string, std::string, std::less<>> headers = {}) {
    app::CommandCall c;
    c.name = name;
    // Leaves the call without JSON arguments, so its input is the body and headers alone.
    c.args.reset();
    c.body = std::move(body);
    c.headers = std::move(headers);
    return describe(call(std::move(c)));
  }

  const TempDir& home() const { return home_; }

 private:
  // Destroyed in reverse order: the dispatcher goes first, while the variables and the home folder
  // are still in place.
  TempDir home_{"quarn-app"};
  ScopedEnv env_;
  app::Dispatcher dispatcher_;
};

}  // namespace quarn::test
