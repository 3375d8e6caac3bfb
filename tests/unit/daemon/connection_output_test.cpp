// A connection's output: its bounds in frames and in bytes, the wait for
// room, the cut, and frame order when producers write directly while the
// writer thread sends what was queued.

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

TEST(ConnectionOutput, AWaitingSenderGetsRoomOnceTheWriterDrainsOrGivesUpAtItsDeadline) {
  Recorder out;
  ConnectionOutput output(out, [] {}, 1, 100);
  ASSERT_EQ(output.send(frame_of(10, 'a')), QueueResult::queued);
  auto soon = ConnectionOutput::Clock::now() + 50ms;
  EXPECT_EQ(output.send_by(frame_of(10, 'b'), soon), QueueResult::full) << "nobody drained it in time";

  output.greeted();
  std::thread writer([&] { output.run_writer(5s); });
  EXPECT_EQ(output.send_by(frame_of(10, 'c'), ConnectionOutput::Clock::now() + 5s), QueueResult::queued);
  output.close();
  writer.join();
  protocol::MemoryInput in(out.written);
  auto first = protocol::read_frame(in);
  auto second = protocol::read_frame(in);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->payload, protocol::Bytes(10, 'a'));
  EXPECT_EQ(second->payload, protocol::Bytes(10, 'c'));
  EXPECT_EQ(in.remaining(), 0u);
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
        ASSERT_EQ(output.send_by(frame, ConnectionOutput::Clock::now() + 10s), QueueResult::queued);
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

}  // namespace
}  // namespace quarn::daemon
