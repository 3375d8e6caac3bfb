#pragma once
// A private machine for one test: runtime, profile and home folders of its
// own, so the client under test finds no daemon and starts the real binary
// itself. Whatever daemon the test started is shut down at the end, and
// killed if it does not go.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/local_daemon.h"
#include "support/recording_front_end.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::test {

class LocalNode : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("QUARN_BIN");
    ASSERT_NE(bin, nullptr) << "QUARN_BIN names the quarn binary";
    bin_ = bin;
    for (const char* name : {"run", "profile", "home", "files"}) {
      std::filesystem::create_directories(root_.path() / name);
      ::chmod((root_.path() / name).c_str(), 0700);
    }
    env_.set("XDG_RUNTIME_DIR", root_ / "run");
    env_.set("USERPROFILE", root_ / "profile");
    env_.set("HOME", root_ / "home");
    env_.set("QUARN_SHELL", "/bin/sh");
    env_.set("SHELL", "/bin/sh");
    ASSERT_FALSE(client::daemon_running());
  }

  void TearDown() override {
    if (client::daemon_running()) {
      auto closer = connect();
      if (closer) (void)(*closer)->shutdown_daemon();
      client::wait_daemon_exit(std::chrono::seconds(5));
    }
    if (client::daemon_running() && daemon_pid_ > 0) ::kill(static_cast<pid_t>(daemon_pid_), SIGKILL);
    client::wait_daemon_exit(std::chrono::seconds(5));
    EXPECT_FALSE(client::daemon_running());
  }

  Result<client::DaemonClientPtr> connect(std::shared_ptr<RecordingSink> sink = nullptr,
                                          client::ClientOptions options = {}) {
    auto made = client::connect_local_daemon(sink ? sink : std::make_shared<RecordingSink>(), 4242,
                                             {bin_, options});
    if (made && (*made)->daemon_pid()) daemon_pid_ = *(*made)->daemon_pid();
    return made;
  }

  std::string files(const std::string& name = "") const { return (root_.path() / "files" / name).string(); }

  TempDir root_{"quarn-node"};
  ScopedEnv env_;
  std::string bin_;
  std::uint32_t daemon_pid_ = 0;
};

}  // namespace quarn::test
