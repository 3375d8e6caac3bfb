// What the application sets up before its window: the crash log that a
// fatal failure appends one block to, and the logger that exists only when
// QUARN_LOG is set. Each case runs in a child process, since both are
// process-wide.

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <regex>

#include "app/app_logger.h"
#include "app/app_lifecycle.h"
#include "platform/thread.h"
#include "support/read_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::test {
namespace {

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Forked children keep this test's folders and environment.
    GTEST_FLAG_SET(death_test_style, "fast");
    env_.set("USERPROFILE", home_.str());
    env_.set("HOME", home_.str());
  }
  std::string crash_log() const { return read_text(home_.path() / ".quarn" / "crash.log"); }

  TempDir home_{"quarn-start"};
  ScopedEnv env_;
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(StartUp, AFatalFailureAppendsOneBlockNamingItsThread) {
  EXPECT_EXIT(
      {
        app::prepare_application_process();
        auto t = platform::start_thread("quarn-test-crash", "the test", [] {
          std::set_terminate(std::get_terminate());
          std::terminate();
        });
        if (t) t->join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string log = crash_log();
  EXPECT_EQ(count(log, "==== panic (pid "), 1) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("==== panic \\(pid [0-9]+, thread quarn-test-crash\\) ====\n")))
      << log;
  EXPECT_NE(log.find("backtrace:\n"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");

  // A second crash, on the main thread, appends its own block.
  EXPECT_EXIT(
      {
        app::prepare_application_process();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  log = crash_log();
  EXPECT_EQ(count(log, "==== panic (pid "), 2) << log;
  EXPECT_NE(log.find(", thread main) ===="), std::string::npos) << log;
}

TEST_F(StartUp, WithoutADataFolderNothingIsWrittenAndTheFailureStillShows) {
  env_.set("USERPROFILE", std::nullopt);
  env_.set("HOME", std::nullopt);
  EXPECT_EXIT(
      {
        app::prepare_application_process();
        auto lose = [] { throw std::runtime_error("lost"); };
        [&]() noexcept { lose(); }();
      },
      ::testing::KilledBySignal(SIGABRT), "lost");
  EXPECT_TRUE(std::filesystem::is_empty(home_.path()));
}

TEST_F(StartUp, SetsTheBrowserArguments) {
  EXPECT_EXIT(
      {
        app::prepare_application_process();
        const char* set = std::getenv(app::kBrowserArgumentsVariable);
        std::exit(set && std::string(set) == "--font-render-hinting=none --disable-lcd-text" &&
                          std::string(set).size() == 45
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Runs the logger in a child with the given environment and answers what
// it wrote.
std::string logged(const TempDir& dir, std::optional<std::string> filter, std::optional<std::string> no_color) {
  const std::string out = dir / "log.txt";
  EXPECT_EXIT(
      {
        if (filter) ::setenv(app::kLogFilterVariable, filter->c_str(), 1);
        else ::unsetenv(app::kLogFilterVariable);
        if (no_color) ::setenv("NO_COLOR", no_color->c_str(), 1);
        else ::unsetenv("NO_COLOR");
        // Standard output itself, so the library's own default logger
        // would show here too.
        std::FILE* file = std::freopen(out.c_str(), "w", stdout);
        app::install_app_logger(file);
        spdlog::debug("debug line");
        spdlog::info("info line");
        spdlog::error("error line");
        std::fflush(file);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  return read_text(out);
}

TEST_F(StartUp, TheLoggerExistsOnlyUnderItsVariable) {
  struct Case {
    std::optional<std::string> filter, no_color;
    std::vector<std::string> present, absent;
  };
  const std::string esc = "\033[";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}, {"line"}},
      {"", "1", {"error quarn: error line"}, {"info line", "debug line", esc}},
      {"info", "1", {"info quarn: info line", "error quarn: error line"}, {"debug line", esc}},
      {"debug", "", {"debug line", esc}, {}},
      {"debug", std::nullopt, {"debug line", "info line", esc}, {}},
      {"off,quarn=info", "yes", {"info line"}, {"debug line", esc}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string text = logged(dir, c.filter, c.no_color);
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << " in " << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << " in " << text;
  }
}

}  // namespace
}  // namespace quarn::test
