// Runs of output frames: the bytes a run puts on the wire are exactly the
// frames one read each would have made, its frames count one by one against
// a connection's bounds, and its room is reused only once nobody holds it.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "daemon/connection_output.h"
#include "daemon/frame_run.h"
#include "daemon/replies.h"
#include "protocol/frame_codec.h"
#include "output_over_socket.h"

namespace quarn::daemon {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using protocol::FrameTag;

const protocol::UuidBytes kUuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes data_of(std::size_t n, std::uint8_t seed) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

void put(FrameRun& run, const Bytes& data) {
  auto room = run.room();
  ASSERT_GE(room.size(), data.size());
  std::memcpy(room.data(), data.data(), data.size());
  run.commit(data.size());
}

// What the frames would have been, one OutFrame per read.
Bytes one_frame_each(const std::vector<Bytes>& reads) {
  Bytes wire;
  for (const auto& data : reads) {
    auto frame = session_data_frame(FrameTag::PtyOutput, kUuid, data);
    auto encoded = protocol::encode_frame(frame.tag(), frame.payload());
    wire.insert(wire.end(), encoded->begin(), encoded->end());
  }
  return wire;
}

TEST(FrameRun, PutsOnTheWireExactlyTheFramesOfOneReadEach) {
  const std::vector<std::vector<std::size_t>> cases = {
      {1}, {4096}, {1, 4096, 17}, {4096, 4096, 4096, 4096}, {3000, 1, 2, 3},
  };
  for (const auto& sizes : cases) {
    FrameRun run(kUuid, sizes.size());
    std::vector<Bytes> reads;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_FALSE(run.full());
      reads.push_back(data_of(sizes[i], static_cast<std::uint8_t>(i)));
      put(run, reads.back());
    }
    EXPECT_TRUE(run.full());
    EXPECT_TRUE(run.room().empty()) << "a full run takes nothing more";
    run.commit(10);
    ASSERT_EQ(run.frames(), sizes.size());
    Bytes wire(run.wire().begin(), run.wire().end());
    EXPECT_EQ(wire, one_frame_each(reads));
    std::size_t payload = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(Bytes(run.data(i).begin(), run.data(i).end()), reads[i]);
      payload += kUuid.size() + reads[i].size();
    }
    EXPECT_EQ(run.payload_bytes(), payload);
    auto copy = run.compact_copy();
    EXPECT_EQ(Bytes(copy->wire().begin(), copy->wire().end()), wire);
    EXPECT_EQ(copy->frames(), run.frames());
  }

  FrameRun run(kUuid, 4);
  run.commit(0);
  EXPECT_EQ(run.frames(), 0u) << "an empty read makes no frame";
  put(run, data_of(10, 1));
  EXPECT_TRUE(run.mostly_empty());
  run.clear();
  EXPECT_EQ(run.frames(), 0u);
  EXPECT_TRUE(run.wire().empty());
}

TEST(FrameRun, ThePoolHandsOutARunAgainOnlyOnceNoQueueHoldsIt) {
  FrameRunPool pool(kUuid, 2, 4);
  auto first = pool.take();
  put(*first, data_of(100, 1));
  std::shared_ptr<const FrameRun> queued = first;
  first.reset();
  auto second = pool.take();
  EXPECT_NE(second.get(), queued.get()) << "a queue still sends from the first";
  put(*second, data_of(7, 9));
  second.reset();
  // A quiet reader gives back what no queue holds; the queued run stays whole.
  pool.release_free();
  ASSERT_EQ(queued->frames(), 1u);
  EXPECT_EQ(Bytes(queued->data(0).begin(), queued->data(0).end()), data_of(100, 1));
  auto third = pool.take();
  EXPECT_NE(third.get(), queued.get());
  EXPECT_EQ(third->frames(), 0u);
  put(*third, data_of(4096, 2));
  EXPECT_EQ(Bytes(third->data(0).begin(), third->data(0).end()), data_of(4096, 2));
  third.reset();
  queued.reset();
  auto again = pool.take();
  EXPECT_EQ(again->frames(), 0u) << "a reused run starts empty";
}

// Takes nothing at once, so every entry waits for the writer.
struct Holder final : protocol::OutputStream {
  protocol::IoStatus write_all(std::span<const std::uint8_t>) override { return {}; }
  protocol::IoStatus flush() override { return {}; }
};

std::shared_ptr<const FrameRun> run_of(std::size_t frames, std::size_t each) {
  auto run = std::make_shared<FrameRun>(kUuid, frames);
  for (std::size_t i = 0; i < frames; ++i) put(*run, data_of(each, static_cast<std::uint8_t>(i)));
  return run;
}

TEST(FrameRun, AConnectionCountsARunsFramesAndTakesItWholeOrNotAtAll) {
  Holder out;
  ConnectionOutput by_frames(out, [] {}, 4, 1 << 20);
  EXPECT_EQ(by_frames.send_output(run_of(3, 10)), QueueResult::queued);
  EXPECT_EQ(by_frames.queued_frames(), 3u);
  EXPECT_EQ(by_frames.send_output(run_of(2, 10)), QueueResult::full) << "3 + 2 frames exceed 4";
  EXPECT_EQ(by_frames.send_output(run_of(1, 10)), QueueResult::queued);
  EXPECT_EQ(by_frames.queued_frames(), 4u);

  ConnectionOutput by_bytes(out, [] {}, 100, 2 * (16 + 100));
  EXPECT_EQ(by_bytes.send_output(run_of(2, 100)), QueueResult::queued);
  EXPECT_EQ(by_bytes.send_output(run_of(1, 1)), QueueResult::full) << "the payload bound counts UUIDs and data";

  ConnectionOutput empty(out, [] {}, 2, 10);
  EXPECT_EQ(empty.send_output(run_of(8, 4096)), QueueResult::queued) << "an empty queue takes a run of any size";

  // A run refused at the output's share leaves the rest for replies.
  ConnectionOutput shared(out, [] {}, 32, 1 << 20);
  EXPECT_EQ(shared.send_output(run_of(16, 1)), QueueResult::queued);
  EXPECT_EQ(shared.send_output(run_of(16, 1)), QueueResult::full) << "32 frames exceed the output's 30";
  EXPECT_EQ(shared.send(session_data_frame(FrameTag::PtyOutput, kUuid, data_of(1, 1))), QueueResult::queued);
}

TEST(FrameRun, RunsAndSingleFramesArriveInTheOrderTheyWereOffered) {
  // Direct writes often stop part way into a run.
  OutputOverSocket pair;
  ASSERT_TRUE(pair.connected);

  // Runs of up to five reads from a reused pool, with a lone frame after
  // each; a run reused too early would show as changed bytes.
  auto data_at = [](int i, int f) {
    return data_of(1 + (i * 131 + f * 977) % 4096, static_cast<std::uint8_t>(i + f));
  };
  constexpr int kRuns = 400;
  std::vector<Bytes> expected;
  for (int i = 0; i < kRuns; ++i) {
    for (int f = 0; f <= i % 5; ++f) expected.push_back(data_at(i, f));
    expected.push_back(data_of(3, static_cast<std::uint8_t>(i)));
  }
  std::thread producer([&] {
    FrameRunPool pool(kUuid, 5, 2);
    for (int i = 0; i < kRuns; ++i) {
      auto run = pool.take();
      for (int f = 0; f <= i % 5; ++f) put(*run, data_at(i, f));
      EXPECT_EQ(send_when_room(pair.output, std::shared_ptr<const FrameRun>(run)), QueueResult::queued);
      run.reset();
      auto lone = session_data_frame(FrameTag::PtyOutput, kUuid, data_of(3, static_cast<std::uint8_t>(i)));
      EXPECT_EQ(send_when_room(pair.output, lone), QueueResult::queued);
    }
  });
  // Read on this thread while the producer runs; a failure stops reading,
  // and cutting the connection lets the producer end.
  for (std::size_t got = 0; got < expected.size(); ++got) {
    auto frame = protocol::read_frame(pair.client_end);
    auto body = frame.ok() && frame->tag == FrameTag::PtyOutput ? protocol::parse_session_body(frame->payload)
                                                                 : std::nullopt;
    if (!body || Bytes(body->data.begin(), body->data.end()) != expected[got]) {
      ADD_FAILURE() << "frame " << got << " is not the one offered";
      pair.output.disconnect();
      break;
    }
  }
  producer.join();
}

}  // namespace
}  // namespace quarn::daemon
