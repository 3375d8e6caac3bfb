/*
 * Sends patterned UDP datagrams over loopback and checks that they come out with the same sizes,
 * contents, order and sender port. `pattern` builds the bytes, a DatagramSender or plain sendto
 * puts them on the wire, `receive_all` cuts the received runs back into datagrams, and
 * `expect_datagrams` rebuilds the pattern to compare. Each test makes its own sockets, so nothing
 * is shared between tests. A Udp must outlive the senders and receivers that use its descriptor.
 */
#include "platform/datagram_batch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace quarn::platform {
namespace {

// A non-blocking UDP socket on a free loopback port.
struct Udp {
  int fd = -1;
  sockaddr_in address{};
  Udp() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the room available and writes back the size it used, so it has to
    // be set beforehand.
    socklen_t size = sizeof address;
    // The port is still 0 at bind, which lets the system choose a free one. getsockname then
    // writes the chosen port into `address`, where the tests read it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "udp socket: " << std::strerror(errno);
  }
  ~Udp() {
    if (fd >= 0) ::close(fd);
  }
  // A view of `address`, not a copy, so it is valid only as long as this Udp.
  SocketAddressBytes bytes() const { return {reinterpret_cast<const std::byte*>(&address), sizeof address}; }
};

struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::uint16_t from_port = 0;
};

// Every datagram that arrives within the time, cut where the runs say.
std::vector<Datagram> receive_all(DatagramReceiver& receiver, int fd, std::size_t expected) {
  std::vector<Datagram> out;
  // The deadline keeps a lost datagram from hanging the test. The caller's size check then reports
  // the shortfall.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (out.size() < expected && std::chrono::steady_clock::now() < until) {
    // Waits at most 100 ms at a time so that the loop gets back to its deadline. The result of
    // poll is not needed, because receive on an empty socket gives an empty list.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    auto runs = receiver.receive();
    if (!runs) {
      ADD_FAILURE() << runs.error().message();
      break;
    }
    for (const auto& run : *runs) {
      EXPECT_GT(run.segment, 0u);
      // A segment of 0 would never move the cutting loop below forward.
      if (run.segment == 0) return out;
      sockaddr_in from{};
      EXPECT_EQ(run.from.size(), sizeof from);
      // Copied out rather than cast, since the address arrives as plain bytes with no promise of
      // alignment. The size is capped so that an unexpected length cannot overrun `from`.
      std::memcpy(&from, run.from.data(), std::min(run.from.size(), sizeof from));
      // A run holds datagrams of `segment` bytes, of which the last may be shorter: 4031 bytes
      // with segment 1200 give 1200, 1200, 1200 and 431.
      for (std::size_t at = 0; at < run.bytes.size(); at += run.segment) {
        auto piece = run.bytes.subspan(at, std::min(run.segment, run.bytes.size() - at));
        out.push_back({{piece.begin(), piece.end()}, ntohs(from.sin_port)});
      }
    }
  }
  return out;
}

// Datagram i is `sizes[i]` bytes, each byte telling its datagram and place.
std::vector<std::uint8_t> pattern(const std::vector<std::size_t>& sizes, std::size_t first = 0) {
  // Byte j of datagram i is (first + i) * 7 + j, cut to 8 bits, so datagram 1 starts 7, 8, 9.
  // Swapped or shifted pieces therefore show up as a mismatch.
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    for (std::size_t j = 0; j < sizes[i]; ++j) bytes.push_back(static_cast<std::uint8_t>((first + i) * 7 + j));
  return bytes;
}

void expect_datagrams(const std::vector<Datagram>& got, const std::vector<std::size_t>& sizes, std::uint16_t port,
                      std::size_t first = 0) {
  ASSERT_EQ(got.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(got[i].from_port, port) << "datagram " << i;
    // Builds datagram i alone, with `first + i` as its start, which gives the same bytes as its
    // slice of the whole pattern.
    EXPECT_EQ(got[i].bytes, pattern({sizes[i]}, first + i)) << "datagram " << i;
  }
}

TEST(DatagramBatch, RunsArriveAsTheDatagramsTheyHold) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  // The last two cases sit at the sender's limits, one by count and one by length. The division
  // rounds down, so the run stays within kMaxRun.
  const std::vector<Case> cases = {
      {"one datagram", {1200}},
      {"equal sizes", std::vector<std::size_t>(20, 1200)},
      {"a shorter last one", {1200, 1200, 1200, 431}},
      {"as many as a run takes", std::vector<std::size_t>(DatagramSender::kMaxDatagrams, 900)},
      {"as long as a run takes", std::vector<std::size_t>(DatagramSender::kMaxRun / 1300, 1300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Udp a, b;
    DatagramSender sender(a.fd);
    DatagramReceiver receiver(b.fd);
    auto bytes = pattern(c.sizes);
    // The first size serves as the segment size, so in every case all datagrams but the last must
    // have that size.
    ASSERT_TRUE(sender.send(b.bytes(), bytes, c.sizes.front()).ok());
    expect_datagrams(receive_all(receiver, b.fd, c.sizes.size()), c.sizes, ntohs(a.address.sin_port));
  }
}

TEST(DatagramBatch, DatagramsOfTwoSendersStayApartAndInOrder) {
  Udp a, b, to;
  DatagramSender from_a(a.fd), from_b(b.fd);
  DatagramReceiver receiver(to.fd);
  std::vector<std::size_t> sizes_a(8, 1000), sizes_b = {700, 700, 300};
  ASSERT_TRUE(from_a.send(to.bytes(), pattern(sizes_a), 1000).ok());
  // Starting at 100 makes this sender's first byte 700 mod 256 = 188, while the other sender's is
  // 0, so mixed-up contents are noticed.
  ASSERT_TRUE(from_b.send(to.bytes(), pattern(sizes_b, 100), 700).ok());
  auto got = receive_all(receiver, to.fd, sizes_a.size() + sizes_b.size());
  std::vector<Datagram> of_a, of_b;
  // Order is promised only within one sender. Splitting by source port keeps each sender's arrival
  // order and ignores how the two interleave.
  for (auto& d : got) (d.from_port == ntohs(a.address.sin_port) ? of_a : of_b).push_back(d);
  expect_datagrams(of_a, sizes_a, ntohs(a.address.sin_port));
  expect_datagrams(of_b, sizes_b, ntohs(b.address.sin_port), 100);
}

TEST(DatagramBatch, MoreDatagramsThanOneReceiveTakesComeOverSeveral) {
  Udp a, b;
  DatagramReceiver receiver(b.fd);
  // Sent one by one, so the system has nothing to join.
  std::vector<std::size_t> sizes;
  // Three full receives and five datagrams more, so at least four calls are needed. Every size
  // differs, so a datagram in the wrong place fails on its length as well.
  for (std::size_t i = 0; i < 3 * DatagramReceiver::kSlots + 5; ++i) {
    sizes.push_back(100 + i);
    auto one = pattern({sizes.back()}, i);
    ASSERT_EQ(::sendto(a.fd, one.data(), one.size(), 0, reinterpret_cast<const sockaddr*>(&b.address),
                       sizeof b.address),
              static_cast<ssize_t>(one.size()));
  }
  expect_datagrams(receive_all(receiver, b.fd, sizes.size()), sizes, ntohs(a.address.sin_port));
  // With the socket drained, receive must report success with no runs instead of an error or a
  // wait. `receive_all` relies on this after a poll that timed out.
  auto nothing = receiver.receive();
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace quarn::platform
