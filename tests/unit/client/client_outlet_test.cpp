// How a connection's frames leave: written by the sending thread when
// nothing waits before them, else by the writer thread, always in the order
// they were sent; and how the outlet ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "client/client_outlet.h"
#include "protocol/frame_codec.h"

namespace quarn::test {
namespace {

using client::ClientFrame;
using client::ClientOutlet;
using protocol::FrameTag;

// A transport that takes every byte of a write that may wait and, of one
// that must not, at most `budget` bytes: without bound while the budget is
// SIZE_MAX, else once (the next such write gets nothing). It fails every
// write once told to.
class ScriptedStream final : public protocol::OutputStream {
 public:
  struct Seen {
    std::mutex mutex;
    protocol::Bytes bytes;
    std::vector<std::thread::id> writers;  // who wrote, write by write
    std::atomic<std::size_t> budget{SIZE_MAX};
    std::atomic<bool> failing{false};
    std::atomic<bool> released{false};
    std::condition_variable written;  // told after every write that took bytes
  };
  explicit ScriptedStream(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  ~ScriptedStream() override { seen_->released = true; }

  protocol::IoStatus write_all(std::span<const std::uint8_t>) override {
    return protocol::io_fail(protocol::IoErrorKind::other, "only gathered writes here");
  }
  protocol::IoStatus flush() override { return {}; }
  protocol::IoResult<std::size_t> write_gather(protocol::ByteParts parts, bool wait) override {
    if (seen_->failing) return protocol::io_fail(protocol::IoErrorKind::other, "broken pipe");
    std::size_t room = SIZE_MAX;
    if (!wait && seen_->budget != SIZE_MAX) room = seen_->budget.exchange(0);
    std::lock_guard lock(seen_->mutex);
    std::size_t taken = 0;
    for (auto part : parts) {
      std::size_t n = std::min(part.size(), room - taken);
      seen_->bytes.insert(seen_->bytes.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
      taken += n;
      if (n < part.size()) break;
    }
    if (taken > 0) seen_->writers.push_back(std::this_thread::get_id());
    seen_->written.notify_all();
    return taken;
  }

 private:
  std::shared_ptr<Seen> seen_;
};

ClientFrame frame_of(std::string_view text) {
  return ClientFrame{FrameTag::Input, protocol::Bytes(text.begin(), text.end())};
}

// The payloads of the frames the bytes hold, in order; a torn frame fails.
std::vector<std::string> payloads(const protocol::Bytes& bytes) {
  protocol::MemoryInput in(bytes);
  std::vector<std::string> out;
  while (in.remaining() > 0) {
    auto frame = protocol::read_frame(in);
    if (!frame) {
      ADD_FAILURE() << "torn frame after " << out.size() << " frames";
      break;
    }
    EXPECT_EQ(frame->tag, FrameTag::Input);
    out.emplace_back(frame->payload.begin(), frame->payload.end());
  }
  return out;
}

struct Fixture {
  std::shared_ptr<ScriptedStream::Seen> seen = std::make_shared<ScriptedStream::Seen>();
  std::shared_ptr<ClientOutlet> outlet = std::make_shared<ClientOutlet>(std::make_shared<ScriptedStream>(seen));
  std::thread writer;

  void start_writer() {
    writer = std::thread([o = outlet] {
      o->run_writer();
      o->let_go();
    });
  }
  // Closes, and waits for the writer to have drained and let go.
  void finish() {
    outlet->close();
    if (writer.joinable()) writer.join();
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(seen->mutex);
    return payloads(seen->bytes);
  }
};

TEST(ClientOutlet, AFrameSentWhileNothingWaitsIsWrittenByTheSendingThreadAtOnce) {
  Fixture f;
  // No writer thread runs: what the stream has, the sender wrote.
  ASSERT_TRUE(f.outlet->send(frame_of("k")));
  ASSERT_TRUE(f.outlet->send_all({frame_of("e"), frame_of("y")}));
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"k", "e", "y"}));
  {
    std::lock_guard lock(f.seen->mutex);
    EXPECT_EQ(f.seen->writers, std::vector<std::thread::id>(2, std::this_thread::get_id()));
  }
  f.start_writer();
  f.finish();
  EXPECT_TRUE(f.seen->released);
}

TEST(ClientOutlet, WhatTheTransportDoesNotTakeAtOnceTheWriterSendsBeforeWhatCameMeanwhile) {
  // The sender's write takes 3 bytes of its first frame (of 5 + 6), then a
  // pair and a frame queue behind the rest; a transport that takes nothing
  // without waiting (a node's stream) leaves every frame to the writer.
  for (std::size_t budget : {std::size_t{3}, std::size_t{7}, std::size_t{0}}) {
    Fixture f;
    f.seen->budget = budget;
    ASSERT_TRUE(f.outlet->send(frame_of("first!")));
    ASSERT_TRUE(f.outlet->send_all({frame_of("pair-1"), frame_of("pair-2")}));
    ASSERT_TRUE(f.outlet->send(frame_of("last")));
    {
      std::lock_guard lock(f.seen->mutex);
      EXPECT_EQ(f.seen->bytes.size(), budget) << budget;
    }
    f.start_writer();
    f.finish();
    EXPECT_EQ(f.sent(), (std::vector<std::string>{"first!", "pair-1", "pair-2", "last"})) << budget;
  }
}

TEST(ClientOutlet, FramesFromManyThreadsLeaveWholeAndEachThreadsInItsOrder) {
  Fixture f;
  f.start_writer();
  constexpr int kThreads = 4, kFrames = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        // Now and then the transport takes a little without waiting.
        if (i % 7 == 0) f.seen->budget = static_cast<std::size_t>(i % 11);
        ASSERT_TRUE(f.outlet->send(frame_of(std::to_string(t) + ":" + std::to_string(i))));
      }
    });
  }
  for (auto& s : senders) s.join();
  f.finish();
  auto all = f.sent();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kFrames));
  std::vector<int> next(kThreads, 0);
  for (const auto& p : all) {
    int t = std::stoi(p.substr(0, p.find(':')));
    EXPECT_EQ(p, std::to_string(t) + ":" + std::to_string(next[t]));
    ++next[t];
  }
}

// Nothing sent is left waiting for a later send or for the end: a sender
// that stops after any frame, whatever its own write took of it, sees the
// writer send the rest. A writer that slept through its wake-up would hold
// a key until the next one.
TEST(ClientOutlet, EveryFrameLeavesWithoutALaterSendOrTheEnd) {
  Fixture f;
  f.start_writer();
  constexpr std::size_t kBudgets[] = {0, 1, 4, 5, 9, SIZE_MAX};
  std::size_t sent = 0;
  for (int i = 0; i < 3000; ++i) {
    f.seen->budget = kBudgets[i % std::size(kBudgets)];
    const std::string text = "key " + std::to_string(i);
    ASSERT_TRUE(f.outlet->send(frame_of(text)));
    sent += 5 + text.size();
    std::unique_lock lock(f.seen->mutex);
    ASSERT_TRUE(f.seen->written.wait_for(lock, std::chrono::seconds(20), [&] { return f.seen->bytes.size() == sent; }))
        << "frame " << i << " still waits";
  }
  f.finish();
  EXPECT_EQ(f.sent().size(), 3000u);
}

TEST(ClientOutlet, AFailedWriteStopsItAndTheStreamGoesOnceTheWriterHasEnded) {
  Fixture f;
  f.seen->failing = true;
  // The frame counts as sent, as one whose write fails on the writer does.
  EXPECT_TRUE(f.outlet->send(frame_of("lost")));
  EXPECT_FALSE(f.outlet->send(frame_of("after")));
  EXPECT_FALSE(f.outlet->send_all({frame_of("a"), frame_of("b")}));
  EXPECT_FALSE(f.seen->released);
  f.start_writer();
  f.writer.join();
  EXPECT_TRUE(f.seen->released);
  EXPECT_FALSE(f.outlet->send(frame_of("later")));
}

TEST(ClientOutlet, ClosingSendsWhatWaitsAndRefusesTheRest) {
  Fixture f;
  f.seen->budget = 0;
  ASSERT_TRUE(f.outlet->send(frame_of("queued")));
  f.outlet->close();
  EXPECT_FALSE(f.outlet->send(frame_of("too late")));
  f.start_writer();
  f.writer.join();
  EXPECT_EQ(f.sent(), std::vector<std::string>{"queued"});
  EXPECT_TRUE(f.seen->released);
}

TEST(ClientOutlet, AFrameTooLargeForTheWireIsRefusedAndNothingOfItIsWritten) {
  Fixture f;
  ClientFrame huge{FrameTag::Input, protocol::Bytes(protocol::MAX_PAYLOAD + 1, 'x')};
  EXPECT_FALSE(f.outlet->send(std::move(huge)));
  EXPECT_TRUE(f.outlet->send(frame_of("still fine")));
  f.start_writer();
  f.finish();
  EXPECT_EQ(f.sent(), std::vector<std::string>{"still fine"});
}

}  // namespace
}  // namespace quarn::test
