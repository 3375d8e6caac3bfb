// A paste into a program that reads nothing holds up nobody: the same
// connection's other session echoes, its requests are answered and the
// stuck session can be killed, while the paste waits in the session's queue
// and what finds no room there is refused in words the writer hears.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/pty_input.h"
#include "protocol/error_reply.h"
#include "session_steps.h"

namespace quarn::test {
namespace {

using Ms = std::chrono::duration<double, std::milli>;

// One connection written from two threads, a frame at a time. A frame that
// cannot be written within the patience (the daemon stopped reading this
// connection) fails the send instead of hanging the test.
class SharedWriter {
 public:
  explicit SharedWriter(Client& c) : c_(c) {}
  bool send(FrameTag tag, const std::string& payload, std::chrono::milliseconds patience = 10s) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(patience)) return false;
    return c_.send(tag, payload);
  }
  template <class Record>
  bool send_json(FrameTag tag, const Record& record) {
    auto frame = protocol::encode_json_frame(tag, record);
    return send(tag, std::string(frame.payload.begin(), frame.payload.end()));
  }

 private:
  Client& c_;
  std::timed_mutex mutex_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Reads until `uuid`'s output has grown to contain `text` after `from`,
// keeping everything else that came.
bool read_output_after(Client& c, const std::string& uuid, Seen& seen, std::size_t from, const std::string& text) {
  return read_while_not(c, uuid, seen, [&](const Seen& s) { return s.output.find(text, from) != std::string::npos; },
                        10000ms);
}

TEST(StuckInput, APasteIntoAProgramThatReadsNothingHoldsUpNothingElseOfTheConnection) {
  Daemon daemon;
  ASSERT_TRUE(daemon.start());
  Client c(daemon.socket_path());
  ASSERT_TRUE(greet(c));
  SharedWriter writer(c);

  // A raw terminal takes nothing more once its buffer is full (a canonical
  // one goes on taking and discarding the overflow of a line, at the pace
  // of the machine), so what the queue could not hold is known.
  auto stuck = spawn_request(2, kUuidA);
  stuck.execCmd = "stty raw -echo; printf 'stuck-'; printf 'ready'; exec sleep 1000\n";
  ASSERT_TRUE(writer.send_json(FrameTag::Spawn, stuck));
  ASSERT_TRUE(c.until(FrameTag::Spawned));
  Seen stuck_start;
  ASSERT_TRUE(read_until_output(c, kUuidA, "stuck-ready", stuck_start, 10000ms));
  auto live = spawn_request(3, kUuidB);
  live.execCmd = "exec cat\n";
  ASSERT_TRUE(writer.send_json(FrameTag::Spawn, live));
  ASSERT_TRUE(c.until(FrameTag::Spawned));

  // The live session's output; every other frame, the stuck session's
  // echo and the refusals among them, in `seen.others`.
  Seen seen;
  // One key into the live session, timed until the terminal echoes it.
  auto echo_ms = [&](char key) -> std::optional<double> {
    const std::size_t from = seen.output.size();
    auto typed = Clock::now();
    if (!writer.send(FrameTag::Input, uuid_bytes(kUuidB) + key)) return std::nullopt;
    if (!read_output_after(c, kUuidB, seen, from, std::string(1, key))) return std::nullopt;
    return Ms(Clock::now() - typed).count();
  };
  auto list_ms = [&](std::uint32_t id) -> std::optional<double> {
    auto asked = Clock::now();
    if (!writer.send_json(FrameTag::List, protocol::OpOnly{id, "list"})) return std::nullopt;
    const std::size_t from = seen.others.size();
    if (!read_while_not(c, kUuidB, seen, [&](const Seen& s) {
          return std::any_of(s.others.begin() + static_cast<std::ptrdiff_t>(from), s.others.end(),
                             [](const protocol::Frame& f) { return f.tag == FrameTag::ListReply; });
        }, 10000ms))
      return std::nullopt;
    return Ms(Clock::now() - asked).count();
  };

  std::vector<double> calm_echo, calm_list;
  for (int i = 0; i < 20; ++i) {
    auto ms = echo_ms(static_cast<char>('a' + i));
    ASSERT_TRUE(ms) << "the live session did not echo before the paste";
    calm_echo.push_back(*ms);
  }
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto ms = list_ms(10 + i);
    ASSERT_TRUE(ms);
    calm_list.push_back(*ms);
  }

  // 16 MiB in pieces of 1 MiB, as the page sends a paste, from a thread of
  // its own: the daemon reads them all at once or stops reading the
  // connection.
  constexpr std::size_t kPiece = 1u << 20;
  constexpr int kPieces = 16;
  std::atomic<int> pasted{0};
  std::thread paster([&] {
    const std::string piece = uuid_bytes(kUuidA) + std::string(kPiece, 'p');
    for (int i = 0; i < kPieces; ++i) {
      if (!writer.send(FrameTag::Input, piece, 30s)) return;
      ++pasted;
    }
  });
  auto stop_paster = [&] {
    // A daemon that stopped reading this connection is ended, so the
    // paster's write fails and it can be joined.
    if (pasted < kPieces) daemon.kill_hard();
    paster.join();
  };

  std::vector<double> stuck_echo, stuck_list;
  for (int i = 0; i < 20; ++i) {
    auto ms = echo_ms(static_cast<char>('A' + i));
    if (!ms) {
      stop_paster();
      FAIL() << "the live session stopped echoing during the paste, after " << i << " keys";
    }
    stuck_echo.push_back(*ms);
    if (auto listed = list_ms(100 + static_cast<std::uint32_t>(i))) stuck_list.push_back(*listed);
  }
  // Every piece was taken off the connection without waiting for the program.
  const auto paste_deadline = Clock::now() + 30s;
  while (pasted < kPieces && Clock::now() < paste_deadline) {
    read_while_not(c, kUuidB, seen, [](const Seen&) { return false; }, 50ms);
  }
  const bool all_read = pasted == kPieces;
  stop_paster();
  ASSERT_TRUE(all_read) << pasted << " of " << kPieces << " pieces were read";
  ASSERT_EQ(stuck_list.size(), 20u) << "a List went unanswered during the paste";

  // The pieces that found no room were refused, each in words naming the
  // session, and only those: 8 MiB waits for the program, some KiB the
  // terminal itself took.
  auto refused_in = [](const Seen& s) {
    std::uint64_t n = 0;
    for (const auto& f : s.others) {
      if (f.tag != FrameTag::Error) continue;
      auto reply = protocol::decode_json<protocol::ErrorReply>(f.payload);
      auto refusal = reply.ok() ? protocol::errors::read_input_refused(*reply) : std::nullopt;
      if (refusal && refusal->uuid == kUuidA) n += refusal->bytes;
    }
    return n;
  };
  const std::uint64_t over = kPieces * kPiece - platform::kPtyInputBound;
  // What the terminal itself takes in before it stops (its input buffer
  // and what the kernel has on its way there): 297 KiB in one run of the
  // in-process terminal's like test.
  constexpr std::uint64_t kTerminalHolds = 1u << 20;
  std::uint64_t refused = 0;
  read_while_not(c, kUuidB, seen, [&](const Seen& s) {
    refused = refused_in(s);
    return refused + kTerminalHolds >= over;
  }, 10000ms);
  for (const auto& f : seen.others) {
    if (f.tag != FrameTag::Error) continue;
    auto reply = protocol::decode_json<protocol::ErrorReply>(f.payload);
    ASSERT_TRUE(reply.ok());
    auto refusal = protocol::errors::read_input_refused(*reply);
    ASSERT_TRUE(refusal) << reply->code << ": " << reply->msg;
    EXPECT_EQ(*reply, protocol::errors::input_refused(kUuidA, refusal->bytes));
  }
  EXPECT_LE(refused, over);
  EXPECT_GE(refused + kTerminalHolds, over);

  // The stuck session ends on Kill within the kill's own grace.
  auto killed = Clock::now();
  ASSERT_TRUE(writer.send_json(FrameTag::Kill, protocol::Kill{40, "kill", kUuidA}));
  Seen end;
  ASSERT_TRUE(read_until_exited(c, kUuidA, end, 10000ms));
  const double kill_ms = Ms(Clock::now() - killed).count();

  std::printf("echo median %.2f ms calm, %.2f ms during the paste; List median %.2f ms calm, %.2f ms during; "
              "Kill to Exited %.0f ms; %llu bytes refused\n",
              median(calm_echo), median(stuck_echo), median(calm_list), median(stuck_list), kill_ms,
              static_cast<unsigned long long>(refused));
  // Figures belong to the benchmark; these bounds only tell a stall (the
  // paste used to hold the connection until the program read) from a busy
  // machine.
  EXPECT_LT(median(stuck_echo), median(calm_echo) * 4 + 250.0);
  EXPECT_LT(median(stuck_list), median(calm_list) * 4 + 250.0);
  EXPECT_LT(kill_ms, 1000.0 + 4000.0);
}

}  // namespace
}  // namespace quarn::test
