#pragma once
// The terminal command bodies with the window replaced by recorders: the
// events the page would get, and one recording channel per terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/terminals/pty_spawn.h"
#include "app/terminals/terminal_commands.h"
#include "json/json.h"
#include "platform/process_table.h"
#include "support/process_probe.h"
#include "support/recording_front_end.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::test {

using app::PtyRef;
using app::terminals::PtySpawnArgs;
using app::terminals::TerminalServices;

inline TerminalServices make_services(std::shared_ptr<RecordingSink> events) {
  return TerminalServices{std::make_shared<app::TerminalManager>(), std::make_shared<client::DaemonState>(),
                          std::move(events), nullptr, nullptr, std::make_shared<platform::ThreadSet>("the test")};
}

// One pty:spawn_result as the page reads it.
struct SpawnOutcome {
  json::Value spawned;  // null on failure
  json::Value error;    // null on success
  const json::Value* field(std::string_view key) const { return spawned.as_object()->find(key); }
  PtyRef id() const {
    const json::Value* v = field("id");
    if (auto n = v->as_u64()) return *n;
    return *v->as_string();
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(*field("pid")->as_u64()); }
};

inline PtySpawnArgs spawn_args(std::shared_ptr<RecordingChannel> channel, std::string token) {
  PtySpawnArgs a;
  a.cols = 80;
  a.rows = 24;
  a.onData = std::move(channel);
  a.spawnToken = std::move(token);
  return a;
}

// Runs pty_spawn and waits for the result event carrying its token.
inline std::optional<SpawnOutcome> spawn_and_wait(TerminalServices& s, RecordingSink& events, PtySpawnArgs args) {
  const std::string token = args.spawnToken;
  if (!app::terminals::pty_spawn(s, std::move(args)).ok()) return std::nullopt;
  std::optional<SpawnOutcome> found;
  events.events.wait_for([&](const std::vector<Event>& all) {
    for (const auto& e : all) {
      if (e.name != "pty:spawn_result") continue;
      auto value = json::read<json::Value>(e.payload);
      if (!value) continue;
      const auto* object = value->as_object();
      if (*object->find("token")->as_string() != token) continue;
      found = SpawnOutcome{*object->find("spawned"), *object->find("error")};
      return true;
    }
    return false;
  });
  return found;
}

inline std::size_t count_events(const RecordingSink& events, const std::string& name, const std::string& payload) {
  std::size_t n = 0;
  for (const auto& e : events.events.items()) n += e.name == name && e.payload == payload;
  return n;
}

inline bool wait_event(const RecordingSink& events, const std::string& name, const std::string& payload) {
  return events.events.wait_for([&](const std::vector<Event>& all) {
    for (const auto& e : all) {
      if (e.name == name && e.payload == payload) return true;
    }
    return false;
  });
}

// A private machine for a test: profile and home folders of its own, and
// the shell the terminals start.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"run", "profile", "home"}) {
      std::filesystem::create_directories(root_.path() / name);
      ::chmod((root_.path() / name).c_str(), 0700);
    }
    env_.set("XDG_RUNTIME_DIR", root_ / "run");
    env_.set("USERPROFILE", root_ / "profile");
    env_.set("HOME", root_ / "home");
    env_.set("QUARN_SHELL", "/bin/sh");
    env_.set("SHELL", "/bin/sh");
    env_.set("PS1", "$ ");
  }
  void TearDown() override {
    // Nothing a test started may outlive it.
    services_.manager->stop_all_sessions();
  }

  // A shell script the terminals start instead of /bin/sh.
  void use_shell_script(const std::string& name, const std::string& body) {
    auto path = root_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    env_.set("QUARN_SHELL", path.string());
  }

  std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
  TerminalServices services_ = make_services(events_);
  TempDir root_{"quarn-terms"};
  ScopedEnv env_;
};

}  // namespace quarn::test
