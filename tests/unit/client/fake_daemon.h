#pragma once
// A scripted daemon on a real local socket in a temporary folder: it records
// every frame the client sends and answers through a responder the test
// sets, or through frames the test sends itself.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/daemon_client.h"
#include "client/socket_transport.h"
#include "platform/local_socket.h"
#include "protocol/frame_codec.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"

namespace quarn::test {

inline protocol::Bytes bytes_of(std::string_view text) { return protocol::Bytes(text.begin(), text.end()); }
inline std::string text_of(const protocol::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A request time-out short enough that tests of unanswered requests end soon.
inline constexpr auto kShortRequestTimeout = std::chrono::milliseconds(300);
// For requests the fake answers: long enough that a busy machine never turns an answer into a time-out.
inline constexpr auto kPatientRequestTimeout = std::chrono::seconds(10);

// The time-out a case needs: short only where the case waits for the time-out itself.
inline std::chrono::milliseconds timeout_for(std::string_view expected) {
  return expected.find("timed out") != std::string_view::npos
             ? kShortRequestTimeout
             : std::chrono::duration_cast<std::chrono::milliseconds>(kPatientRequestTimeout);
}

class FakeDaemon {
 public:
  // Returns the frames to send back for one received frame.
  using Responder = std::function<std::vector<protocol::Frame>(const protocol::Frame&)>;

  explicit FakeDaemon(Responder responder = nullptr) : responder_(std::move(responder)) {
    auto listener = platform::LocalListener::bind(dir_ / "fake.sock");
    EXPECT_TRUE(listener.ok()) << (listener.ok() ? "" : listener.error());
    if (listener) listener_.emplace(std::move(*listener));
  }
  ~FakeDaemon() {
    if (server_) server_->shut_down();
    if (reader_.joinable()) reader_.join();
  }

  // Connects a client and accepts its connection. A later call, after
  // hang_up, serves the next connection as a daemon's clients reconnect.
  client::DaemonClientPtr connect(client::ClientOptions options = {}) { return connect_with(options, false); }
  // The same, but every write of the client fails while its reads go on:
  // its writer stops before anything else notices.
  client::DaemonClientPtr connect_with_failing_writes(client::ClientOptions options = {}) {
    return connect_with(options, true);
  }

  void send(protocol::FrameTag tag, const protocol::Bytes& payload) {
    std::lock_guard lock(write_mutex_);
    auto encoded = protocol::encode_frame(tag, payload);
    ASSERT_TRUE(encoded.ok());
    ASSERT_TRUE(server_->write_all(*encoded).ok());
  }
  void send_text(protocol::FrameTag tag, std::string_view json) { send(tag, bytes_of(json)); }
  // Bytes that need not form a valid frame.
  void send_raw(const protocol::Bytes& raw) {
    std::lock_guard lock(write_mutex_);
    ASSERT_TRUE(server_->write_all(raw).ok());
  }
  // Ends the connection as a dying daemon would.
  void hang_up() { server_->shut_down(); }

  std::optional<protocol::Frame> wait_frame(std::size_t index, std::chrono::milliseconds timeout = 5s) {
    std::optional<protocol::Frame> found;
    received.wait_for(
        [&](const auto& all) {
          if (all.size() <= index) return false;
          found = all[index];
          return true;
        },
        timeout);
    return found;
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  Recorder<protocol::Frame> received;

 private:
  // Holds the socket's writing half, so the connection stays, and fails
  // every write.
  class FailingOutput final : public protocol::OutputStream {
   public:
    explicit FailingOutput(std::unique_ptr<protocol::OutputStream> held) : held_(std::move(held)) {}
    protocol::IoStatus write_all(std::span<const std::uint8_t>) override { return refused(); }
    protocol::IoStatus flush() override { return refused(); }
    protocol::IoResult<std::size_t> write_gather(protocol::ByteParts, bool) override { return refused(); }
   private:
    static quarn::Unexpected<protocol::IoError> refused() {
      return protocol::io_fail(protocol::IoErrorKind::other, "the test refuses this write");
    }
    std::unique_ptr<protocol::OutputStream> held_;
  };

  client::DaemonClientPtr connect_with(client::ClientOptions options, bool failing_writes) {
    auto stream = platform::connect_local(dir_ / "fake.sock");
    EXPECT_TRUE(stream.ok());
    auto accepted = listener_->accept();
    EXPECT_TRUE(accepted.ok());
    if (reader_.joinable()) reader_.join();
    server_ = std::make_shared<platform::LocalStream>(std::move(*accepted));
    reader_ = std::thread([this] { serve(); });
    auto halves = client::split_local_stream(std::move(*stream));
    if (failing_writes) halves.writer = std::make_unique<FailingOutput>(std::move(halves.writer));
    auto made = client::DaemonClient::create(std::move(halves.reader), std::move(halves.writer), sink, options);
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : nullptr;
  }

  class ServerInput final : public protocol::InputStream {
   public:
    explicit ServerInput(platform::LocalStream& s) : s_(s) {}
    protocol::IoResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
      auto got = s_.read_some(buffer);
      if (!got) return protocol::io_fail(protocol::IoErrorKind::other, got.error());
      return *got;
    }
   private:
    platform::LocalStream& s_;
  };

  void serve() {
    ServerInput in(*server_);
    for (;;) {
      auto frame = protocol::read_frame(in);
      if (!frame) return;
      received.add(*frame);
      if (!responder_) continue;
      for (const auto& reply : responder_(*frame)) send(reply.tag, reply.payload);
    }
  }

  TempDir dir_{"quarn-fake"};
  Responder responder_;
  std::optional<platform::LocalListener> listener_;
  std::shared_ptr<platform::LocalStream> server_;
  std::mutex write_mutex_;
  std::thread reader_;
};

// The "id" of a JSON request body.
std::uint64_t request_id(const protocol::Frame& frame);

// A reply frame with a JSON body.
inline protocol::Frame json_frame(protocol::FrameTag tag, std::string_view json) {
  return protocol::Frame{tag, bytes_of(json)};
}

}  // namespace quarn::test
