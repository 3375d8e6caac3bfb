#pragma once
// Many UDP datagrams per system call, on a socket the caller owns and keeps
// non-blocking. Sends hand the system a run of equal-sized datagrams in one
// call, for it to split (or, where it refuses, one message per datagram in
// one call); receives take what is queued in one call, with datagrams of one
// sender that the system joined still joined, and say where to cut them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/os_error.h"

namespace quarn::platform {

// A socket address as the system lays it out (sockaddr_in or sockaddr_in6).
using SocketAddressBytes = std::span<const std::byte>;

class DatagramSender {
 public:
  // The largest run one send takes: what fits one IP packet's length field.
  static constexpr std::size_t kMaxRun = 65000;
  // The most datagrams in one run.
  static constexpr std::size_t kMaxDatagrams = 64;

  explicit DatagramSender(int fd) : fd_(fd) {}

  // Sends `bytes` as datagrams of `segment` bytes each, the last perhaps
  // shorter, to `to`; at most kMaxRun bytes and kMaxDatagrams datagrams.
  // Datagrams the socket has no room for are lost, as a network loses them;
  // other failures are reported.
  OsStatus send(SocketAddressBytes to, std::span<const std::uint8_t> bytes, std::size_t segment);
  // Whether the system still splits runs itself.
  bool splits_runs() const { return splitting_; }

 private:
  OsStatus send_each(SocketAddressBytes to, std::span<const std::uint8_t> bytes, std::size_t segment);
  int fd_;
  bool splitting_ = true;
};

struct ReceivedRun {
  // One datagram, or several of one sender end to end: each `segment` bytes
  // long but the last, which may be shorter.
  std::span<const std::uint8_t> bytes;
  std::size_t segment = 0;
  SocketAddressBytes from;
};

class DatagramReceiver {
 public:
  // How many runs one receive takes at most.
  static constexpr std::size_t kSlots = 16;

  // Asks the system to keep datagrams it joined joined, where it can.
  explicit DatagramReceiver(int fd);
  ~DatagramReceiver();
  DatagramReceiver(const DatagramReceiver&) = delete;
  DatagramReceiver& operator=(const DatagramReceiver&) = delete;

  // What is queued now, up to kSlots runs; empty when nothing is. The views
  // stay valid until the next call.
  OsResult<std::span<const ReceivedRun>> receive();

 private:
  struct Slots;
  int fd_;
  std::unique_ptr<Slots> slots_;
  std::vector<ReceivedRun> runs_;
};

}  // namespace quarn::platform
