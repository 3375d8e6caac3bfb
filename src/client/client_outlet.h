#pragma once
// Everything a daemon connection sends, in the order it was sent, from any
// thread. A frame sent while nothing waits is written at once by the sending
// thread, as far as the transport takes it without waiting (a typed key
// reaches the daemon without waking another thread); the rest waits in the
// queue that the connection's writer thread sends. The queue has no bound,
// so a sender never waits and nothing is lost while the writer lives: what
// fills it is what the connection's callers send, and they wait for the
// answers to most of it.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "client/daemon_client.h"
#include "protocol/byte_stream.h"

namespace quarn::client {

class ClientOutlet {
 public:
  explicit ClientOutlet(std::shared_ptr<protocol::OutputStream> out);

  // Never waits. False, with the frame dropped, once the outlet is closed
  // or its writer has stopped.
  bool send(ClientFrame frame);
  // All of them, back to back with no other sender's frame between, or
  // none.
  bool send_all(std::vector<ClientFrame> frames);

  // The writer thread's body: sends what waits until the outlet is closed
  // and drained, or until a write fails; then refuses every later frame.
  void run_writer();
  // After run_writer: lets the transport go (which ends the connection both
  // ways) once no sender writes to it any more.
  void let_go();
  // Refuses later frames; what waits is still sent.
  void close();

 private:
  struct Entry {
    ClientFrame frame;
    std::array<std::uint8_t, 5> head{};
    std::size_t sent = 0;  // bytes of head and payload already written
    std::size_t size() const { return head.size() + frame.payload.size(); }
    // What of it is still to write.
    void add_parts(std::vector<std::span<const std::uint8_t>>& parts) const;
  };
  static Entry entry_of(ClientFrame frame);
  bool send_entries(std::vector<Entry> entries);

  std::shared_ptr<protocol::OutputStream> out_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Entry> items_;
  bool writing_ = false;  // one thread has the transport; everyone else queues
  bool closed_ = false;
  bool failed_ = false;   // a write failed: the stream must not be written again
  bool stopped_ = false;  // the writer has ended: nothing is taken any more
};

}  // namespace quarn::client
