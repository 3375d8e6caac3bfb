#pragma once
// The application as the window builds it (its states, node context and
// command environment), driven through the dispatcher with recorders for the
// page: the events it would get and one recording channel per channel
// number. Paired with a NodeRig, it is the whole chain from the page's
// commands to a real quarnd.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_lifecycle.h"
#include "base/guarded.h"
#include "client/node_status.h"
#include "integration/node/node_rig.h"
#include "json/json.h"
#include "unit/app/dispatch_harness.h"

namespace quarn::test {

// Sleeps of node supervision cut short, so the test waits on the node and
// not on the five-second check interval; the jitter stays the system's.
class BriskClock final : public client::SupervisionClock {
 public:
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(duration, 100ms));
  }
  std::uint32_t subsecond_nanos() override { return system_->subsecond_nanos(); }

 private:
  std::shared_ptr<client::SupervisionClock> system_ = client::system_supervision_clock();
};

class AppOnNode {
 public:
  // Supervision sleeps on `clock`: brisk unless a test measures its pace.
  explicit AppOnNode(std::shared_ptr<client::SupervisionClock> clock = std::make_shared<BriskClock>())
      : app(app::make_application(events)) {
    app.node->clock = std::move(clock);
    // A supervisor thread may outlive this object; the lines' store lives
    // as long as it.
    app.node->diagnostics = [lines = lines_](std::string_view line) {
      lines->with([&](std::string& all) { all.append(line).append("\n"); });
    };
    app::CommandEnv env = app::application_env(app);
    env.open_channel = [this](app::ChannelRef ref) -> client::ByteChannelPtr { return channel(ref.id); };
    dispatch.emplace(std::move(env));
  }
  ~AppOnNode() {
    // Supervision ends once the node's client is gone; the client's
    // connection goes with it.
    for (const auto& state : app.states.daemon->node_states()) app.states.daemon->set_client(state.nodeId, nullptr);
    for (const auto& client : app.states.daemon->all_clients()) client->close_connection();
  }

  std::string call(const std::string& name, const std::string& args = "{}") { return dispatch->json(name, args); }
  // The JSON of a successful answer; a failure fails the test.
  json::Value value(const std::string& name, const std::string& args = "{}") {
    std::string answer = call(name, args);
    EXPECT_EQ(answer.rfind("json: ", 0), 0u) << name << ": " << answer;
    if (answer.rfind("json: ", 0) != 0) return json::Value{};
    auto parsed = json::read<json::Value>(answer.substr(6));
    EXPECT_TRUE(parsed.ok()) << answer;
    return parsed.ok() ? *parsed : json::Value{};
  }

  // Pairs through the node commands and answers the new node's id.
  std::string pair(const std::string& token) {
    json::Value node = value("config_pair_node", R"({"name":"box","token":)" + json::write(token) + "}");
    const json::Value* id = node.as_object() ? node.as_object()->find("id") : nullptr;
    return id && id->as_string() ? *id->as_string() : std::string();
  }

  // The lines the node client meant for standard error.
  std::string diagnostics() {
    return lines_->with([](const std::string& all) { return all; });
  }

  std::shared_ptr<RecordingChannel> channel(std::uint32_t id) {
    std::lock_guard lock(channels_mutex_);
    auto& slot = channels_[id];
    if (!slot) slot = std::make_shared<RecordingChannel>();
    return slot;
  }

  // Runs pty_spawn with `args` (cols, rows, channel and token added) and
  // waits for its outcome: the spawned record, or the error text.
  Result<json::Value> spawn(std::uint32_t channel_id, const std::string& args) {
    const std::string token = "spawn-" + std::to_string(++spawns_);
    std::string all = R"({"cols":80,"rows":24,"onData":"__CHANNEL__:)" + std::to_string(channel_id) +
                      R"(","spawnToken":)" + json::write(token) + (args.empty() ? "" : "," + args) + "}";
    std::string started = call("pty_spawn", all);
    if (started != "json: null") return fail("pty_spawn answered " + started);
    std::optional<Result<json::Value>> outcome;
    events->events.wait_for(
        [&](const std::vector<Event>& all_events) {
          for (const auto& e : all_events) {
            if (e.name != "pty:spawn_result") continue;
            auto read = json::read<json::Value>(e.payload);
            if (!read.ok() || *read->as_object()->find("token")->as_string() != token) continue;
            const json::Value* error = read->as_object()->find("error");
            if (error->as_string()) outcome = fail(*error->as_string());
            else outcome = *read->as_object()->find("spawned");
            return true;
          }
          return false;
        },
        40s);
    if (!outcome) return fail("no spawn result");
    return *outcome;
  }

  // The node's status as node_states answers it; empty when none is held.
  std::string status_of(const std::string& node) {
    for (const auto& state : app.states.daemon->node_states()) {
      if (state.nodeId == node) return state.status;
    }
    return {};
  }
  // Every status the node:state events carried for the node, in order.
  std::vector<std::string> trail_of(const std::string& node) const {
    std::vector<std::string> trail;
    for (const auto& e : events->events.items()) {
      if (e.name != client::kNodeStateEvent) continue;
      auto state = json::read<client::NodeState>(e.payload);
      if (state.ok() && state->nodeId == node) trail.push_back(state->status);
    }
    return trail;
  }
  bool wait_status(const std::string& node, const std::string& status, std::chrono::milliseconds limit) {
    return wait_for([&] { return status_of(node) == status; }, limit);
  }

  std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
  app::Application app;
  std::optional<Dispatch> dispatch;

 private:
  std::shared_ptr<Guarded<std::string>> lines_ = std::make_shared<Guarded<std::string>>();
  std::mutex channels_mutex_;
  std::map<std::uint32_t, std::shared_ptr<RecordingChannel>> channels_;
  int spawns_ = 0;
};

// A real relay and node, and the application beside them, for a test of
// `Base` (a parameterised one's too); the node is started, not yet paired.
template <class Base = ::testing::Test>
class AppAndNode : public Base {
 protected:
  void SetUp() override {
    env.set("QUARN_RELAY_URL", std::nullopt);
    ASSERT_GT(rig.relay.port(), 0);
    app = std::make_unique<AppOnNode>(supervision_clock());
    rig.start_node();
  }
  void TearDown() override { app.reset(); }
  virtual std::shared_ptr<client::SupervisionClock> supervision_clock() { return std::make_shared<BriskClock>(); }

  ScopedEnv env;
  NodeRig rig;
  std::unique_ptr<AppOnNode> app;
  std::string node;
};

}  // namespace quarn::test
