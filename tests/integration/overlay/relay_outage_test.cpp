// A relayed link through a long outage of its real quarn-relay: both ends
// keep writing while the relay is gone, and the bytes flow again, in order
// and complete, soon after a new relay serves on the same port.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "remote/overlay_endpoint.h"
#include "support/loopback_endpoint.h"
#include "support/relay_process.h"

namespace quarn::remote::relay_outage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes a numbered byte stream in small pieces, as a terminal's output
// comes, until stopped.
class Writer {
 public:
  explicit Writer(std::shared_ptr<Link> link) : link_(std::move(link)), thread_([this] { run(); }) {}
  ~Writer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    std::vector<std::uint8_t> piece(512);
    while (!stop_) {
      for (auto& byte : piece) byte = static_cast<std::uint8_t>(next_++);
      if (!link_->write_all(piece)) return;
      std::this_thread::sleep_for(20ms);
    }
  }
  std::shared_ptr<Link> link_;
  std::atomic<bool> stop_{false};
  std::uint8_t next_ = 0;
  std::thread thread_;
};

// Reads the numbered stream, checking every byte, and notes when bytes last came.
class Reader {
 public:
  explicit Reader(std::shared_ptr<Link> link) : link_(std::move(link)), thread_([this] { run(); }) {}
  ~Reader() {
    link_->close();
    thread_.join();
  }
  Clock::time_point last_byte() const { return Clock::time_point(Clock::duration(last_.load())); }
  bool in_order() const { return in_order_; }
  std::uint64_t count() const { return count_; }

 private:
  void run() {
    std::vector<std::uint8_t> buffer(4096);
    std::uint8_t expected = 0;
    for (;;) {
      auto got = link_->read_some(buffer);
      if (!got || *got == 0) return;
      for (std::size_t i = 0; i < *got; ++i)
        if (buffer[i] != expected++) in_order_ = false;
      count_ += *got;
      last_ = Clock::now().time_since_epoch().count();
    }
  }
  std::shared_ptr<Link> link_;
  std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
  std::atomic<bool> in_order_{true};
  std::atomic<std::uint64_t> count_{0};
  std::thread thread_;
};

TEST(RelayOutage, RelayedBytesFlowAgainSoonAfterTheRelayReturns) {
  auto relay = std::make_unique<test::RelayProcess>();
  ASSERT_GT(relay->port(), 0) << relay->process().err();
  const int port = relay->port();
  auto node_key = DeviceKey::generate();
  auto node = Endpoint::bind(node_key, test::loopback_endpoint(port, false));
  auto app = Endpoint::bind(DeviceKey::generate(), test::loopback_endpoint(port, false));
  ASSERT_TRUE(node.ok() && app.ok());
  auto link = (*app)->dial(node_key.public_key(), 15s);
  ASSERT_TRUE(link.ok()) << link.error().text;
  ASSERT_TRUE((*link)->write_all(std::vector<std::uint8_t>{0}).ok());
  auto served = (*node)->accept(10s);
  ASSERT_TRUE(served);
  std::uint8_t first = 1;
  ASSERT_TRUE(served->read_some({&first, 1}).ok());

  // Output from the node, input from the app, both ways at once.
  {
    Reader at_app(*link), at_node(served);
    Writer from_node(served), from_app(*link);
    ASSERT_TRUE(test::wait_for([&] { return at_app.count() > 4096 && at_node.count() > 4096; }, 10s));

    ASSERT_TRUE(relay->process().signal(SIGKILL));
    relay->process().wait();
    // Twenty seconds without a relay: every packet meanwhile is lost, and
    // the connections' retransmission timers back off far.
    std::this_thread::sleep_for(20s);
    relay = std::make_unique<test::RelayProcess>(std::vector<std::string>{}, "127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(relay->port(), port) << relay->process().err();
    const auto back = Clock::now();
    EXPECT_TRUE(test::wait_for([&] { return at_app.last_byte() > back && at_node.last_byte() > back; }, 40s));
    double seconds = std::chrono::duration<double>(Clock::now() - back).count();
    std::printf("bytes flowed both ways again %.2f s after the relay's return\n", seconds);
    EXPECT_LT(seconds, 2.0);
    EXPECT_TRUE(at_app.in_order());
    EXPECT_TRUE(at_node.in_order());
    EXPECT_FALSE((*link)->closed());
  }
}

}  // namespace
}  // namespace quarn::remote::relay_outage
