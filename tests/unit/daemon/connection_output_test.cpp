// A connection's output: its bounds in frames and in bytes, the output's
// share of them, the fills that run as room comes, the cut, and frame order
// when producers write directly while the writer thread sends what was
// queued.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <thread>

#include "daemon/connection_output.h"
#include "daemon/socket_stream.h"
#include "output_over_socket.h"
#include "protocol/frame_codec.h"

namespace quarn::daemon {
namespace {

using namespace std::chrono_literals;
using protocol::FrameTag;

protocol::OutFrame frame_of(std::size_t payload_bytes, std::uint8_t fill = 'x') {
  return protocol::OutFrame(protocol::Frame{FrameTag::PtyOutput, protocol::Bytes(payload_bytes, fill)});
}

// Takes nothing at once, so every frame waits for the writer thread.
struct Recorder final : protocol::OutputStream {
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex);
    written.insert(written.end(), bytes.begin(), bytes.end());
    return {};
  }
  protocol::IoStatus flush() override { return {}; }
  std::mutex mutex;
  protocol::Bytes written;
};

TEST(ConnectionOutput, IsBoundedInFramesAndInBytesButAlwaysTakesOneFrame) {
  Recorder out;
  int cuts = 0;
  ConnectionOutput output(out, [&] { ++cuts; }, 3, 100);
  EXPECT_EQ(output.send(frame_of(60)), QueueResult::queued);
  EXPECT_EQ(output.send(frame_of(40)), QueueResult::queued) << "60 + 40 bytes is within the bound";
  EXPECT_EQ(output.send(frame_of(1)), QueueResult::full) << "one byte beyond the byte bound";
  EXPECT_EQ(output.queued_frames(), 2u);

  ConnectionOutput counted(out, [] {}, 3, 1000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(counted.send(frame_of(1)), QueueResult::queued);
  EXPECT_EQ(counted.send(frame_of(1)), QueueResult::full) << "the frame bound";

  ConnectionOutput empty(out, [] {}, 3, 100);
  EXPECT_EQ(empty.send(frame_of(5000)), QueueResult::queued) << "an empty queue takes a frame of any size";
  EXPECT_EQ(empty.send(frame_of(1)), QueueResult::full);

  output.close();
  EXPECT_EQ(output.send(frame_of(1)), QueueResult::closed);
  EXPECT_EQ(cuts, 0);
}

// Output stops short of the whole bounds, so a connection that output
// fills still has room for replies and events; nothing ever waits for room.
TEST(ConnectionOutput, OutputLeavesRoomForRepliesAndEvents) {
  Recorder out;
  ConnectionOutput output(out, [] {}, 32, 800);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(output.send_output(frame_of(100)), QueueResult::queued) << i;
  EXPECT_EQ(output.send_output(frame_of(1)), QueueResult::full) << "700 bytes are the output's share of 800";
  EXPECT_EQ(output.send(frame_of(99)), QueueResult::queued) << "a reply fits the whole bound";
  EXPECT_EQ(output.send(frame_of(2)), QueueResult::full);

  ConnectionOutput by_frames(out, [] {}, 32, 1 << 20);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(by_frames.send_output(frame_of(1)), QueueResult::queued) << i;
  EXPECT_EQ(by_frames.send_output(frame_of(1)), QueueResult::full) << "30 frames are the output's share of 32";
  EXPECT_EQ(by_frames.send(frame_of(1)), QueueResult::queued);
  EXPECT_EQ(by_frames.send(frame_of(1)), QueueResult::queued);
  EXPECT_EQ(by_frames.send(frame_of(1)), QueueResult::full);
}

// What a session sends a connection that fell behind: the fill runs on the
// writer thread each time the queue has drained to half the output's share,
// until it answers false; a newer fill of the same key replaces it.
TEST(ConnectionOutput, AFillRunsAsRoomComesUntilItHasNothingLeft) {
  OutputOverSocket pair;
  ASSERT_TRUE(pair.connected);
  std::atomic<int> runs{0};
  std::atomic<int> left{5};
  int key = 0;
  pair.output.when_room(&key, [&] {
    ++runs;
    // Fills the queue beyond its low mark each time, so the next run waits
    // for the writer.
    for (int i = 0; i < 8; ++i) EXPECT_NE(pair.output.send_output(frame_of(1u << 20, 'f')), QueueResult::closed);
    return --left > 0;
  });
  while (left > 0) {
    auto frame = protocol::read_frame(pair.client_end);
    ASSERT_TRUE(frame.ok());
  }
  EXPECT_EQ(runs, 5);
  // A replaced fill no longer runs.
  std::atomic<int> old_runs{0}, new_runs{0};
  pair.output.when_room(&key, [&] { return ++old_runs, true; });
  pair.output.when_room(&key, [&] {
    // Counted before the frame goes: the reader may see it before this
    // run has returned.
    const int run = ++new_runs;
    EXPECT_EQ(pair.output.send_output(frame_of(10, 'n')), QueueResult::queued);
    return run < 3;
  });
  int seen_new = 0;
  while (seen_new < 3) {
    auto frame = protocol::read_frame(pair.client_end);
    ASSERT_TRUE(frame.ok());
    seen_new += frame->payload.front() == 'n';
  }
  EXPECT_EQ(new_runs, 3);
  EXPECT_EQ(old_runs, 0);
}

TEST(ConnectionOutput, AConnectionNeverGreetedIsCutAndADisconnectCutsOnce) {
  Recorder out;
  std::atomic<int> cuts{0};
  ConnectionOutput silent(out, [&] { ++cuts; });
  std::thread writer([&] { silent.run_writer(30ms); });
  // The writer cuts by itself; closing afterwards lets it end.
  for (auto deadline = ConnectionOutput::Clock::now() + 5s; cuts == 0 && ConnectionOutput::Clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cuts, 1);
  silent.close();
  writer.join();

  ConnectionOutput greeted(out, [&] { ++cuts; });
  greeted.greeted();
  std::thread second([&] { greeted.run_writer(30ms); });
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(cuts, 1) << "a greeted connection is not cut for silence";
  greeted.disconnect();
  second.join();
  EXPECT_EQ(cuts, 2);
  EXPECT_EQ(greeted.send(frame_of(1)), QueueResult::closed);
  greeted.retire();
  greeted.disconnect();
  EXPECT_EQ(cuts, 2) << "a retired output never touches its transport";
}

TEST(ConnectionOutput, FramesFromManyProducersArriveWholeAndInEachProducersOrder) {
  OutputOverSocket pair;
  ASSERT_TRUE(pair.connected);
  auto& output = pair.output;
  auto& client_end = pair.client_end;

  constexpr int kProducers = 4;
  constexpr int kEach = 3000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        // Sizes from a few bytes to several kilobytes; the first bytes name
        // the producer and the sequence number.
        protocol::Bytes payload(8 + (i * 37 + p * 101) % 6000, static_cast<std::uint8_t>(i));
        payload[0] = static_cast<std::uint8_t>(p);
        for (int b = 0; b < 4; ++b) payload[1 + b] = static_cast<std::uint8_t>(i >> (8 * b));
        auto frame = protocol::OutFrame(protocol::Frame{FrameTag::PtyOutput, std::move(payload)});
        ASSERT_EQ(send_when_room(output, frame), QueueResult::queued);
      }
    });
  }
  std::map<int, int> next;
  for (int got = 0; got < kProducers * kEach; ++got) {
    auto frame = protocol::read_frame(client_end);
    ASSERT_TRUE(frame.ok()) << "after " << got << " frames: " << frame.error().message;
    ASSERT_EQ(frame->tag, FrameTag::PtyOutput);
    int p = frame->payload[0];
    int i = 0;
    for (int b = 0; b < 4; ++b) i |= frame->payload[1 + b] << (8 * b);
    ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
    ASSERT_EQ(frame->payload.size(), 8u + (i * 37 + p * 101) % 6000);
    ASSERT_EQ(frame->payload.back(), static_cast<std::uint8_t>(i)) << "a frame's bytes were mixed";
    ++next[p];
  }
  for (auto& t : producers) t.join();
}

// Nothing sent is left waiting for a later send or for the end: a producer
// that stops after any frame, whatever its own write took of it, sees the
// writer send the rest. A writer that slept through its wake-up would hold
// an echo until the next output.
TEST(ConnectionOutput, EveryFrameLeavesWithoutALaterSendOrTheEnd) {
  OutputOverSocket pair;
  ASSERT_TRUE(pair.connected);
  for (int i = 0; i < 2000; ++i) {
    // From one byte to well past the socket's buffer.
    const std::size_t size = 1 + static_cast<std::size_t>(i) * 997 % 20000;
    ASSERT_EQ(pair.output.send_output(frame_of(size, static_cast<std::uint8_t>(i))), QueueResult::queued);
    auto frame = protocol::read_frame(pair.client_end);
    ASSERT_TRUE(frame.ok()) << "frame " << i << ": " << frame.error().message;
    ASSERT_EQ(frame->payload.size(), size);
    ASSERT_EQ(frame->payload.back(), static_cast<std::uint8_t>(i));
  }
}

}  // namespace
}  // namespace quarn::daemon
