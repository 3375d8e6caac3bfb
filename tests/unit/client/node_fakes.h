#pragma once
// Stand-ins for node resolution and supervision tests: a connector whose
// outcomes the test scripts (each success a fresh fake daemon of a chosen
// version), a clock whose sleeps end only when the test lets them, and a
// short form of the node:state events.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/node_connector.h"
#include "client/node_context.h"
#include "client/supervision_clock.h"
#include "fake_daemon.h"
#include "json/json.h"
#include "platform/thread.h"

namespace quarn::test {

inline const std::string kSystemJson =
    R"({"platform":"linux","arch":"x86_64","osName":null,"osVersion":null,"osLong":null,"kernelVersion":"6.1",)"
    R"("cpuBrand":null,"cpuVendor":null,"cpuFrequencyMhz":null,"physicalCores":null,"logicalCores":8,)"
    R"("totalMemoryBytes":1024,"uptimeSecs":5})";

// A HelloOk of the given daemon version (none: the key is left out).
inline std::string hello_ok_json(const std::optional<std::string>& version, std::uint32_t pid = 99) {
  std::string body = R"({"id":1,"proto":1,"daemonPid":)" + std::to_string(pid) +
                     R"(,"sessionCount":0,"epoch":"e","sinkId":3,"system":)" + kSystemJson;
  if (version) body += R"(,"daemonVersion":)" + json::write(*version);
  return body + "}";
}

// Answers Hello with the version and List with `sessions_json`.
inline FakeDaemon::Responder daemon_of_version(std::optional<std::string> version,
                                               std::string sessions_json = "[]") {
  return [version, sessions_json](const protocol::Frame& f) -> std::vector<protocol::Frame> {
    using protocol::FrameTag;
    if (f.tag == FrameTag::Hello) return {json_frame(FrameTag::HelloOk, hello_ok_json(version))};
    if (f.tag == FrameTag::List) {
      return {json_frame(FrameTag::ListReply,
                         R"({"id":)" + std::to_string(request_id(f)) + R"(,"sessions":)" + sessions_json + "}")};
    }
    return {};
  };
}

// A session list entry.
inline std::string session_json(const std::string& uuid, bool alive) {
  return R"({"uuid":")" + uuid + R"(","shellPid":null,"kind":"shell","cwd":null,"alive":)" +
         (alive ? "true" : "false") + R"(,"totalWritten":0,"spawnedAt":0})";
}

class FakeConnector final : public client::NodeConnector {
 public:
  struct Attempt {
    client::RemoteTarget target;
    std::uint32_t app_pid = 0;
  };

  void push_failure(client::ConnectFailureKind kind, std::string text) {
    std::lock_guard lock(mutex_);
    script_.push_back(Outcome{client::ConnectFailure{kind, std::move(text)}, std::nullopt});
  }
  void push_daemon(std::optional<std::string> version) {
    std::lock_guard lock(mutex_);
    script_.push_back(Outcome{std::nullopt, std::move(version)});
  }
  // Every attempt waits for `gate` before it answers.
  void hold(std::shared_future<void> gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
  }

  client::RemoteConnection connect_remote(const client::EventSinkPtr&, std::uint32_t app_pid,
                                          const client::RemoteTarget& target) override {
    std::optional<std::shared_future<void>> gate;
    {
      std::lock_guard lock(mutex_);
      gate = gate_;
    }
    attempts.add(Attempt{target, app_pid});
    if (gate) gate->wait();
    Outcome outcome;
    {
      std::lock_guard lock(mutex_);
      if (script_.empty()) return fail(client::ConnectFailure{client::ConnectFailureKind::retryable, "unscripted"});
      outcome = std::move(script_.front());
      script_.pop_front();
    }
    if (outcome.failure) return fail(*outcome.failure);
    auto daemon = std::make_unique<FakeDaemon>(daemon_of_version(outcome.version));
    client::DaemonClientPtr made = daemon->connect();
    if (!made || !made->client_hello(app_pid).ok()) return fail(client::ConnectFailure{{}, "fake hello failed"});
    auto closed = std::make_shared<std::atomic<bool>>(false);
    made->set_closed_flag(closed);
    std::lock_guard lock(mutex_);
    daemons_.push_back(std::move(daemon));
    closed_.push_back(closed);
    return made;
  }

  // Marks the connection made by the n-th successful attempt as closed.
  void close_connection(std::size_t n) {
    std::lock_guard lock(mutex_);
    ASSERT_LT(n, closed_.size());
    closed_[n]->store(true);
  }
  // The daemon of the n-th successful attempt ends its stream, as a node
  // that closes its connection does.
  void hang_up(std::size_t n) {
    std::lock_guard lock(mutex_);
    ASSERT_LT(n, daemons_.size());
    daemons_[n]->hang_up();
  }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return daemons_.size();
  }

  Recorder<Attempt> attempts;

 private:
  struct Outcome {
    std::optional<client::ConnectFailure> failure;
    std::optional<std::string> version;
  };
  std::mutex mutex_;
  std::deque<Outcome> script_;
  std::optional<std::shared_future<void>> gate_;
  std::vector<std::unique_ptr<FakeDaemon>> daemons_;
  std::vector<std::shared_ptr<std::atomic<bool>>> closed_;
};

// Every sleep is recorded and lasts until the test releases it; the jitter
// readings come from a script (0 once it runs out).
class StepClock final : public client::SupervisionClock {
 public:
  void sleep_for(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mutex_);
    const std::size_t index = requested_.size();
    requested_.push_back(duration.count());
    sleepers_.push_back(platform::current_thread_name());
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || released_ > index; });
  }
  // As sleep_for, and also ended by `cut`, which counts as its release.
  void sleep_or_cut(std::chrono::milliseconds duration, client::SleepCut& cut) override {
    std::unique_lock lock(mutex_);
    const std::size_t index = requested_.size();
    requested_.push_back(duration.count());
    sleepers_.push_back(platform::current_thread_name());
    changed_.notify_all();
    while (!open_ && released_ <= index) {
      lock.unlock();
      const bool was_cut = cut.wait_for(1ms);
      lock.lock();
      if (was_cut) {
        ++cuts_;
        ++released_;
        changed_.notify_all();
        return;
      }
    }
  }
  // Sleeps that a cut ended.
  std::size_t cuts() {
    std::lock_guard lock(mutex_);
    return cuts_;
  }
  std::uint32_t subsecond_nanos() override {
    std::lock_guard lock(mutex_);
    if (readings_.empty()) return 0;
    std::uint32_t r = readings_.front();
    readings_.pop_front();
    return r;
  }

  void script_readings(std::initializer_list<std::uint32_t> readings) {
    std::lock_guard lock(mutex_);
    readings_.insert(readings_.end(), readings);
  }
  // The length of sleep number `index` (from 0) once it has begun.
  std::optional<long long> sleep(std::size_t index, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return requested_.size() > index; })) return std::nullopt;
    return requested_[index];
  }
  // Ends the oldest sleep not yet released.
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // From now on no sleep waits.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::size_t sleeps() {
    std::lock_guard lock(mutex_);
    return requested_.size();
  }
  std::vector<long long> lengths() {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // The thread name of each sleep's caller.
  std::vector<std::string> sleepers() {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<long long> requested_;
  std::vector<std::string> sleepers_;
  std::deque<std::uint32_t> readings_;
  std::size_t released_ = 0;
  std::size_t cuts_ = 0;
  bool open_ = false;
};

// "status" or "status#attempt" of each node:state event for `node`.
inline std::vector<std::string> status_trail(const RecordingSink& sink, const std::string& node) {
  std::vector<std::string> trail;
  for (const auto& event : sink.events.items()) {
    if (event.name != client::kNodeStateEvent) continue;
    auto value = json::read<json::Value>(event.payload);
    if (!value || *value->find("nodeId")->as_string() != node) continue;
    std::string entry = *value->find("status")->as_string();
    if (const json::Value* attempt = value->find("attempt")) entry += "#" + std::to_string(*attempt->as_u64());
    trail.push_back(entry);
  }
  return trail;
}

// Waits until `done` holds, checking every millisecond.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A context over a fresh registry, the connector and the clock, keeping
// diagnostics lines.
struct NodeRig {
  NodeRig() {
    context.events = sink;
    context.app_pid = 4242;
    context.state = state;
    context.connector = connector;
    context.clock = clock;
    context.diagnostics = [lines = lines](std::string_view line) { lines->add(std::string(line)); };
  }
  // Ends the nodes' supervisors: their clients go, every sleep ends, and
  // the threads let go of the context.
  void end_supervision(const std::vector<std::string>& nodes) {
    for (const auto& node : nodes) state->set_client(node, nullptr);
    clock->open();
    for (const auto& node : nodes) {
      EXPECT_TRUE(eventually([&] {
        if (!state->mark_supervised(node)) return false;
        state->unmark_supervised(node);
        return true;
      })) << node;
    }
    EXPECT_TRUE(eventually([&] { return connector.use_count() == 2; }));
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<client::DaemonState> state = std::make_shared<client::DaemonState>();
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  std::shared_ptr<Recorder<std::string>> lines = std::make_shared<Recorder<std::string>>();
  client::NodeContext context;
};

}  // namespace quarn::test
