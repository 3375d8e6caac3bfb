// An in-process terminal whose program reads nothing takes a paste without
// holding anyone up: the other terminals echo, the terminal table answers,
// the stuck terminal is killed at once, and what finds no room is refused
// in words the page hears.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/pty/terminal_manager.h"
#include "client/output_route.h"
#include "platform/pty_input.h"
#include "terminal_harness.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
namespace t = app::terminals;
using Ms = std::chrono::duration<double, std::milli>;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs `call` on a thread of its own and answers its result if it came in
// time; a call that waits without end is left behind rather than hanging
// the test.
template <class Call>
auto within(std::chrono::milliseconds limit, Call call) -> std::optional<decltype(call())> {
  using Value = decltype(call());
  auto promise = std::make_shared<std::promise<Value>>();
  auto result = promise->get_future();
  std::thread([promise, call] { promise->set_value(call()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST_F(TerminalTest, APasteIntoAnInProcessProgramThatReadsNothingHoldsUpNoOtherTerminal) {
  use_shell_script("stuck.sh", "echo ready\nexec sleep 1000");
  auto stuck_out = std::make_shared<RecordingChannel>();
  auto stuck = spawn_and_wait(services_, *events_, spawn_args(stuck_out, "stuck"));
  ASSERT_TRUE(stuck && stuck->error.is_null());
  ASSERT_TRUE(stuck_out->wait_text("ready"));
  env_.set("QUARN_SHELL", "/bin/sh");
  auto live_out = std::make_shared<RecordingChannel>();
  auto live = spawn_and_wait(services_, *events_, spawn_args(live_out, "live"));
  ASSERT_TRUE(live && live->error.is_null());
  const PtyRef stuck_id = stuck->id(), live_id = live->id();

  // A token typed into the live terminal, timed until its echo shows; the
  // call itself may not wait on the stuck terminal either.
  int typed = 0;
  auto echo_ms = [&]() -> std::optional<double> {
    const std::string token = "k" + std::to_string(100 + typed++) + "|";
    auto began = std::chrono::steady_clock::now();
    auto written = within(10s, [this, live_id, token] { return t::pty_write(services_, live_id, token, std::nullopt); });
    if (!written || !written->ok() || !live_out->wait_text(token)) return std::nullopt;
    return Ms(std::chrono::steady_clock::now() - began).count();
  };
  auto list_ms = [&]() -> std::optional<double> {
    auto began = std::chrono::steady_clock::now();
    auto listed = within(10s, [this] { return t::pty_list(services_); });
    if (!listed || listed->size() != 2) return std::nullopt;
    return Ms(std::chrono::steady_clock::now() - began).count();
  };
  std::vector<double> calm_echo, calm_list;
  for (int i = 0; i < 20; ++i) {
    auto echo = echo_ms();
    auto listed = list_ms();
    ASSERT_TRUE(echo && listed);
    calm_echo.push_back(*echo);
    calm_list.push_back(*listed);
  }

  // 16 MiB in pieces of 1 MiB, as the page sends a paste.
  constexpr std::size_t kPiece = 1u << 20;
  constexpr int kPieces = 16;
  auto pasted = within(30s, [this, stuck_id] {
    std::vector<Status> results;
    for (int i = 0; i < kPieces; ++i) results.push_back(t::pty_write(services_, stuck_id, std::string(kPiece, 'p'), std::nullopt));
    return results;
  });
  if (!pasted) {
    // The writes wait for the program: end it, so they and the table go.
    ::kill(static_cast<pid_t>(stuck->pid()), SIGKILL);
    FAIL() << "a paste into a program that reads nothing did not return";
  }

  std::vector<double> stuck_echo, stuck_list;
  for (int i = 0; i < 20; ++i) {
    auto echo = echo_ms();
    auto listed = list_ms();
    ASSERT_TRUE(echo) << "the live terminal stopped echoing after " << i << " keys";
    ASSERT_TRUE(listed) << "the terminal list went unanswered";
    stuck_echo.push_back(*echo);
    stuck_list.push_back(*listed);
  }

  // The pieces beyond the bound were refused in words, each told to the page.
  std::uint64_t refused = 0;
  std::vector<std::string> told;
  for (const auto& result : *pasted) {
    if (result.ok()) continue;
    const std::string prefix = "input refused: ";
    ASSERT_EQ(result.error().rfind(prefix, 0), 0u) << result.error();
    const std::uint64_t bytes = std::stoull(result.error().substr(prefix.size()));
    EXPECT_EQ(result.error(), t::input_refused_text(bytes));
    told.push_back(client::input_refused_notice(bytes));
    refused += bytes;
  }
  const std::uint64_t over = kPieces * kPiece - platform::kPtyInputBound;
  EXPECT_LE(refused, over);
  // The kernel's terminal buffers take what they have room for first: 297 KiB
  // in one run under ASan, more than the 256 KiB once allowed here.
  EXPECT_GE(refused + (1u << 20), over) << "the terminal itself holds some hundred KiB at most";
  EXPECT_EQ(stuck_out->notices.items(), told);

  auto killed = std::chrono::steady_clock::now();
  auto kill = within(10s, [this, stuck_id] { return t::pty_kill(services_, stuck_id, std::nullopt); });
  ASSERT_TRUE(kill && kill->ok());
  const double kill_ms = Ms(std::chrono::steady_clock::now() - killed).count();
  EXPECT_TRUE(wait_event(*events_, "pty:exit", app::pty_ref_json(stuck_id)));

  // Closing the window stops every terminal; it never waits on a write.
  auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(within(10s, [this] {
    services_.manager->stop_all_sessions();
    return true;
  }));
  const double stop_ms = Ms(std::chrono::steady_clock::now() - stopped).count();

  std::printf("echo median %.2f ms calm, %.2f ms during the paste; list median %.3f ms calm, %.3f ms during; "
              "kill %.0f ms, stop %.0f ms; %llu bytes refused\n",
              median(calm_echo), median(stuck_echo), median(calm_list), median(stuck_list), kill_ms, stop_ms,
              static_cast<unsigned long long>(refused));
  // Bounds that tell a stall from a busy machine; the figures are the
  // benchmark's.
  EXPECT_LT(median(stuck_echo), median(calm_echo) * 4 + 250.0);
  EXPECT_LT(median(stuck_list), median(calm_list) * 4 + 250.0);
  EXPECT_LT(kill_ms, Ms(app::kStopGrace).count() + 2000.0);
  EXPECT_LT(stop_ms, Ms(app::kStopGrace).count() + 2000.0);
}

}  // namespace
}  // namespace quarn::test
