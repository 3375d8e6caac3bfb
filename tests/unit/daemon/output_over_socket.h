#pragma once
// A connection's output over a real socket pair whose daemon end has a small
// send buffer, so direct writes often stop part way into a frame. Its writer
// thread runs until the pair goes.

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <thread>

#include "daemon/connection_output.h"
#include "daemon/socket_stream.h"

namespace quarn::daemon {

inline std::array<int, 2> small_buffer_socket_pair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    int small = 8192;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  return {fds[0], fds[1]};
}

struct OutputOverSocket {
  explicit OutputOverSocket(std::array<int, 2> fds = small_buffer_socket_pair())
      : connected(fds[0] >= 0),
        daemon_end{platform::LocalStream(platform::UniqueFd(fds[0]))},
        client_end{platform::LocalStream(platform::UniqueFd(fds[1]))},
        output(daemon_end, [this] { daemon_end.shut_down(); }) {
    output.greeted();
    writer = std::thread([this] { output.run_writer(std::chrono::seconds(5)); });
  }
  ~OutputOverSocket() {
    output.close();
    writer.join();
    output.retire();
  }

  bool connected;
  SocketStream daemon_end;
  SocketStream client_end;
  ConnectionOutput output;
  std::thread writer;
};

// A producer that may wait: offers the frame or run as output until the
// connection takes it (or closes), for tests that fill a queue faster than
// its writer drains it.
template <class Item>
QueueResult send_when_room(ConnectionOutput& output, Item item) {
  const auto deadline = ConnectionOutput::Clock::now() + std::chrono::seconds(30);
  for (;;) {
    QueueResult result = output.send_output(item);
    if (result != QueueResult::full || ConnectionOutput::Clock::now() >= deadline) return result;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace quarn::daemon
