// Work that must keep its order off the main thread: the runtime's lines,
// the configuration commands one after another, and a node's file requests
// that leave in call order while their waits run side by side.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/node_files.h"
#include "app/task_runtime.h"
#include "client/node_connector.h"
#include "client/node_resolution.h"
#include "remote/connect/configured_nodes.h"
#include "support/recording_front_end.h"
#include "unit/app/dispatch_harness.h"
#include "unit/client/fake_daemon.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;

// A hang guard: a job or an answer that never comes fails the test instead
// of hanging it.
constexpr auto kGuard = 20s;

template <class T>
bool ready(std::future<T>& f) {
  return f.wait_for(kGuard) == std::future_status::ready;
}

TEST(Lines, AJobStartsWhenTheOneBeforeItLetsItsTurnGo) {
  app::TaskRuntime runtime(2, 16);
  std::promise<void> first_started, let_go, first_may_end, second_started, other_ran;
  std::atomic<bool> first_ended{false};
  ASSERT_TRUE(runtime.in_line("node:a", [&](app::LineTurn& turn) {
    first_started.set_value();
    let_go.get_future().wait();
    turn.release();
    first_may_end.get_future().wait();
    first_ended = true;
  }));
  auto started = first_started.get_future();
  ASSERT_TRUE(ready(started));
  ASSERT_TRUE(runtime.in_line("node:a", [&](app::LineTurn&) { second_started.set_value(); }));
  // Another line is not held up by this one.
  ASSERT_TRUE(runtime.in_line("node:b", [&](app::LineTurn&) { other_ran.set_value(); }));
  auto other = other_ran.get_future();
  ASSERT_TRUE(ready(other));
  auto second = second_started.get_future();
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "the second job started before its turn";
  // Once the first lets its turn go, the second runs while the first still does.
  let_go.set_value();
  ASSERT_TRUE(ready(second));
  EXPECT_FALSE(first_ended);
  first_may_end.set_value();
}

TEST(Lines, AReturningJobEndsItsTurnAndAFullLineRefuses) {
  app::TaskRuntime runtime(2, 16);
  std::promise<void> hold, first_started;
  std::vector<int> order;
  std::mutex order_mutex;
  ASSERT_TRUE(runtime.in_line("config", [&](app::LineTurn&) {
    first_started.set_value();
    hold.get_future().wait();
  }));
  auto started = first_started.get_future();
  ASSERT_TRUE(ready(started));
  std::promise<void> drained;
  for (std::size_t i = 0; i < app::TaskRuntime::kLineBound; ++i)
    ASSERT_TRUE(runtime.in_line("config", [&, i](app::LineTurn&) {
      std::lock_guard lock(order_mutex);
      order.push_back(static_cast<int>(i));
      if (i + 1 == app::TaskRuntime::kLineBound) drained.set_value();
    }));
  EXPECT_FALSE(runtime.in_line("config", [](app::LineTurn&) { ADD_FAILURE() << "a refused job ran"; }));
  hold.set_value();
  auto all_ran = drained.get_future();
  ASSERT_TRUE(ready(all_ran));
  // Drained, the line takes jobs again.
  std::promise<void> last;
  ASSERT_TRUE(runtime.in_line("config", [&](app::LineTurn&) { last.set_value(); }));
  auto done = last.get_future();
  ASSERT_TRUE(ready(done));
  std::lock_guard lock(order_mutex);
  ASSERT_EQ(order.size(), app::TaskRuntime::kLineBound);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i));
}

// Calls made one after another without waiting for the answers.
class Unawaited {
 public:
  explicit Unawaited(app::Dispatcher& d) : d_(d) {}
  void invoke(const std::string& name, const std::string& args) {
    app::CommandCall call;
    call.name = name;
    call.args = *json::read<json::SortedValue>(args);
    ASSERT_TRUE(d_.invoke(std::move(call), [this, name](app::CommandAnswer a) { answers.add(name + " " + a.text); }));
  }
  std::vector<std::string> wait(std::size_t n) {
    EXPECT_TRUE(answers.wait_for([n](const auto& all) { return all.size() >= n; }, kGuard));
    return answers.items();
  }
  Recorder<std::string> answers;

 private:
  app::Dispatcher& d_;
};

TEST(Lines, ConfigurationCommandsSeeTheOnesBeforeThem) {
  Dispatch d;
  Unawaited calls(d.dispatcher());
  const std::string one = d.home() / "one", two = d.home() / "two";
  std::filesystem::create_directories(one);
  std::filesystem::create_directories(two);
  calls.invoke("config_add_quarn", "{\"path\":" + json::write(one) + ",\"name\":\"first\"}");
  calls.invoke("config_list_quarnes", "{}");
  calls.invoke("config_add_quarn", "{\"path\":" + json::write(two) + ",\"name\":\"second\"}");
  calls.invoke("config_list_quarnes", "{}");
  auto answers = calls.wait(4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].rfind("config_add_quarn ", 0), 0u);
  EXPECT_EQ(answers[1].rfind("config_list_quarnes ", 0), 0u);
  EXPECT_NE(answers[1].find("\"first\""), std::string::npos) << answers[1];
  EXPECT_EQ(answers[1].find("\"second\""), std::string::npos) << answers[1];
  EXPECT_NE(answers[3].find("\"second\""), std::string::npos) << answers[3];
}

std::uint64_t id_of(const protocol::Frame& frame) {
  auto body = json::read<json::Value>(std::string(frame.payload.begin(), frame.payload.end()));
  return body ? body->find("id")->as_u64().value_or(0) : 0;
}

std::string path_of(const protocol::Frame& frame) {
  auto body = json::read<json::Value>(std::string(frame.payload.begin(), frame.payload.end()));
  const std::string* path = body ? body->find("path")->as_string() : nullptr;
  return path ? *path : "";
}

std::string stat_reply(std::uint64_t id, const std::string& path) {
  return "{\"id\":" + std::to_string(id) + ",\"entry\":{\"name\":\"x\",\"path\":" + json::write(path) +
         ",\"isDir\":false,\"size\":" + std::to_string(path.size()) + "}}";
}

// A node's requests leave in call order, and one that waits for its reply
// holds up neither the requests after it nor their answers.
TEST(Lines, NodeRequestsLeaveInOrderAndWaitSideBySide) {
  FakeDaemon daemon;
  auto client = daemon.connect({kPatientRequestTimeout});
  ASSERT_NE(client, nullptr);
  app::CommandEnv env = full_env();
  env.states.daemon->set_client("local", client);
  Dispatch d(std::move(env));
  Unawaited calls(d.dispatcher());
  const std::vector<std::string> paths = {"/first", "/second", "/third"};
  for (const auto& p : paths) calls.invoke("fs_stat_path", "{\"path\":" + json::write(p) + "}");
  std::vector<protocol::Frame> frames;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto frame = daemon.wait_frame(i, kGuard);
    ASSERT_TRUE(frame) << "request " << i << " never left while the ones before it waited";
    EXPECT_EQ(path_of(*frame), paths[i]);
    frames.push_back(*frame);
  }
  // Answered last first: each call gets its own answer as it comes.
  for (std::size_t i = frames.size(); i-- > 0;) {
    daemon.send_text(protocol::FrameTag::StatPathReply, stat_reply(id_of(frames[i]), paths[i]));
    auto answers = calls.wait(frames.size() - i);
    ASSERT_EQ(answers.size(), frames.size() - i);
    EXPECT_NE(answers.back().find(json::write(paths[i])), std::string::npos) << answers.back();
  }
}

// A node whose dial fails once the test lets it: every attempt is counted.
class FailingDial final : public client::NodeConnector {
 public:
  client::RemoteConnection connect_remote(const client::EventSinkPtr&, std::uint32_t,
                                          const client::RemoteTarget&) override {
    attempts.add(1);
    gate_.wait();
    return fail(client::ConnectFailure{client::ConnectFailureKind::retryable, "remote dial timed out"});
  }
  void open() { opener_.set_value(); }
  Recorder<int> attempts;

 private:
  std::promise<void> opener_;
  std::shared_future<void> gate_ = opener_.get_future().share();
};

// Calls queued in a node's line behind a dial that fails share its failure,
// with the text of a node without a client, instead of each dialling again
// in turn (a dial may take its whole time limit); a call made after the
// failure dials anew.
TEST(Lines, CallsQueuedBehindAFailedDialShareItsFailure) {
  auto dial = std::make_shared<FailingDial>();
  app::CommandEnv env = full_env();
  env.states.config->with_node_list([](std::vector<config::NodeConfig>& list) {
    list = {config::NodeConfig{"n1", "Box", "remote", std::string(64, 'a'), std::nullopt, std::nullopt}};
  });
  client::NodeContext context;
  context.events = std::make_shared<RecordingSink>();
  context.state = env.states.daemon;
  context.connector = dial;
  env.resolve_remote = [context, config = env.states.config](std::string_view node) {
    return client::resolve_node_client(context, remote::configured_nodes(*config), node);
  };
  Dispatch d(std::move(env));
  Unawaited calls(d.dispatcher());
  const std::string args = R"({"path":"/x","nodeId":"n1"})";
  for (int i = 0; i < 3; ++i) calls.invoke("fs_stat_path", args);
  ASSERT_TRUE(dial->attempts.wait_for([](const auto& all) { return all.size() == 1; }, kGuard));
  dial->open();
  const std::string no_client = std::string("fs_stat_path ") + app::kNoNodeClient;
  EXPECT_EQ(calls.wait(3), std::vector<std::string>(3, no_client));
  EXPECT_EQ(dial->attempts.items().size(), 1u);
  calls.invoke("fs_stat_path", args);
  EXPECT_EQ(calls.wait(4), std::vector<std::string>(4, no_client));
  EXPECT_EQ(dial->attempts.items().size(), 2u);
}

}  // namespace
}  // namespace quarn::test
