#pragma once
// Calls to the file plugin as the page makes them, with their answers
// collected in the order they came, for the plugin's tests.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "shell/shell_core.h"

namespace quarn::shell::test_fs {

namespace fs = std::filesystem;

// The answers of the calls made so far, in the order they came.
class Calls {
 public:
  Calls() {
    core_.outbox = std::make_unique<PageOutbox>([] {});
    core_.outbox->take_raw_bytes();
    register_fs_plugins(core_);
  }

  // The bytes the page was sent over `channel` so far, in order.
  std::string channel_bytes(ChannelId channel) {
    std::string out;
    while (auto delivery = core_.outbox->take(1 << 20)) {
      EXPECT_TRUE(delivery->is_bytes && delivery->raw && delivery->channel == channel);
      out += delivery->bytes;
    }
    return out;
  }

  // Starts a call; its answer is collected later.
  void start(const std::string& name, json::Object args, std::string body = {}, bool raw = false,
             std::map<std::string, std::string> headers = {}) {
    const CommandHandler* handler = core_.commands.find(name);
    ASSERT_NE(handler, nullptr) << name;
    CommandRequest request;
    request.name = name;
    request.args = json::Value(std::move(args));
    request.raw = raw;
    request.body = std::move(body);
    request.headers = std::move(headers);
    (*handler)(request, Responder([this, name](CommandAnswer a) {
      std::lock_guard lock(mutex_);
      answers_.push_back(describe(name, a));
      changed_.notify_all();
    }));
  }

  // The first `n` answers, once they are all in.
  std::vector<std::string> answers(std::size_t n) {
    std::unique_lock lock(mutex_);
    // A hang guard only: an answer that never comes is a stuck operation.
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.size() >= n; }))
        << "answers so far: " << answers_.size();
    return answers_;
  }

  std::string call(const std::string& name, json::Object args) {
    std::size_t before;
    {
      std::lock_guard lock(mutex_);
      before = answers_.size();
    }
    start(name, std::move(args));
    auto all = answers(before + 1);
    return all.size() > before ? all[before] : "no answer";
  }

 private:
  static std::string describe(const std::string& name, const CommandAnswer& a) {
    switch (a.kind) {
      case CommandAnswer::Kind::json: return name + " ok " + json::write(a.value);
      case CommandAnswer::Kind::json_text: return name + " ok " + a.text;
      case CommandAnswer::Kind::bytes: return name + " bytes " + a.text;
      case CommandAnswer::Kind::error: return name + " error " + a.text;
    }
    return name;
  }

  ShellCore core_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
};

inline json::Object path_arg(const fs::path& path) {
  json::Object o;
  o.insert_or_assign("path", path.string());
  return o;
}

// The names in a folder, sorted, so that what a save left beside its file shows.
inline std::string names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace quarn::shell::test_fs
