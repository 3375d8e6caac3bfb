#pragma once
// A relayed link through an outage of its real quarn-relay: both ends keep
// writing a numbered byte stream while the relay is gone, and a new relay
// then serves on the same port. What counts is how soon after its return
// bytes flow both ways again, and whether every byte came once and in
// order. The outage test and the outage benchmark both run it.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/overlay_endpoint.h"
#include "support/loopback_endpoint.h"
#include "support/relay_process.h"

namespace quarn::test {

// Writes a numbered byte stream in small pieces, as a terminal's output
// comes, until it goes.
class NumberedWriter {
 public:
  explicit NumberedWriter(std::shared_ptr<remote::Link> link)
      : link_(std::move(link)), thread_([this] { run(); }) {}
  ~NumberedWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    std::vector<std::uint8_t> piece(512);
    while (!stop_) {
      for (auto& byte : piece) byte = static_cast<std::uint8_t>(next_++);
      if (!link_->write_all(piece)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::shared_ptr<remote::Link> link_;
  std::atomic<bool> stop_{false};
  std::uint8_t next_ = 0;
  std::thread thread_;
};

// Reads the numbered stream, checking every byte, and notes when bytes last
// came. Closes the link when it goes.
class NumberedReader {
 public:
  using Clock = std::chrono::steady_clock;
  explicit NumberedReader(std::shared_ptr<remote::Link> link)
      : link_(std::move(link)), thread_([this] { run(); }) {}
  ~NumberedReader() {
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
  std::shared_ptr<remote::Link> link_;
  std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
  std::atomic<bool> in_order_{true};
  std::atomic<std::uint64_t> count_{0};
  std::thread thread_;
};

struct OutageOutcome {
  std::string failure;  // the run could not be set up, or the relay not started again
  // Seconds from the relay's return until bytes had come both ways; none
  // when they had not within the wait.
  std::optional<double> recovered_after;
  bool in_order = true;
  bool link_closed = false;
};

// One outage of `outage` on a link between two endpoints that keep every
// packet on the relay; bytes are waited for up to `wait_after` once the
// relay is back.
inline OutageOutcome relay_outage(std::chrono::milliseconds outage, std::chrono::milliseconds wait_after) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  OutageOutcome outcome;
  RelayProcess relay;
  if (relay.port() <= 0) return {"the relay did not start: " + relay.process().err()};
  auto node_key = remote::DeviceKey::generate();
  auto node = remote::Endpoint::bind(node_key, loopback_endpoint(relay.port(), false));
  auto app = remote::Endpoint::bind(remote::DeviceKey::generate(), loopback_endpoint(relay.port(), false));
  if (!node.ok() || !app.ok()) return {"bind: " + (node.ok() ? app.error() : node.error())};
  auto link = (*app)->dial(node_key.public_key(), 15s);
  if (!link.ok()) return {"dial: " + link.error().text};
  std::uint8_t first = 0;
  if (!(*link)->write_all({&first, 1}).ok()) return {"the first byte could not be written"};
  auto served = (*node)->accept(10s);
  if (!served || !served->read_some({&first, 1}).ok()) return {"the node accepted no link"};

  // Output from the node, input from the app, both ways at once.
  NumberedReader at_app(*link), at_node(served);
  NumberedWriter from_node(served), from_app(*link);
  if (!wait_for([&] { return at_app.count() > 4096 && at_node.count() > 4096; }, 10s))
    return {"bytes did not flow before the outage"};
  relay.kill();
  // Every packet meanwhile is lost, and the connections' retransmission
  // timers back off far.
  std::this_thread::sleep_for(outage);
  if (!relay.start_again()) return {"the relay could not have its port again: " + relay.process().err()};
  const auto back = Clock::now();
  if (wait_for([&] { return at_app.last_byte() > back && at_node.last_byte() > back; }, wait_after))
    outcome.recovered_after = std::chrono::duration<double>(Clock::now() - back).count();
  outcome.in_order = at_app.in_order() && at_node.in_order();
  outcome.link_closed = (*link)->closed() || served->closed();
  return outcome;
}

}  // namespace quarn::test
