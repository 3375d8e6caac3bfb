/*
 * Moves UDP datagrams in batches to save system calls. The sender takes one buffer and a segment
 * size: the kernel cuts the buffer itself where UDP_SEGMENT works, and otherwise send_each hands
 * sendmmsg one message per segment. The receiver fills a fixed set of slots with recvmmsg and
 * returns runs that point into them, so a run is good only until the next receive. Neither side
 * waits for the socket.
 */
#include "platform/datagram_batch.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/posix/errno_code.h"

namespace quarn::platform {
namespace {

// Both send paths report these as success: a datagram dropped for lack of room is to the peer like
// one lost on the way, which users of UDP must handle anyway.
bool lost_for_room(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS; }

// What a system without segmentation offload (or with it off for the
// route) answers to a segmented send.
bool refuses_splitting(int e) { return e == EIO || e == EINVAL || e == ENOPROTOOPT || e == EOPNOTSUPP; }

// The message only points at `to` and `parts`, so both must outlive the system call. The
// const_cast is needed by the struct's type; sending does not write to the address.
msghdr message_to(SocketAddressBytes to, iovec* parts, std::size_t count) {
  msghdr message{};
  message.msg_name = const_cast<std::byte*>(to.data());
  message.msg_namelen = static_cast<socklen_t>(to.size());
  message.msg_iov = parts;
  message.msg_iovlen = count;
  return message;
}

}  // namespace

OsStatus DatagramSender::send(SocketAddressBytes to, std::span<const std::uint8_t> bytes, std::size_t segment) {
  if (bytes.empty()) return {};
  // A segment of zero or beyond the buffer means one datagram of all the bytes.
  if (segment == 0 || segment > bytes.size()) segment = bytes.size();
  // A single datagram needs no cutting, so it skips the control message.
  if (!splitting_ || bytes.size() == segment) return send_each(to, bytes, segment);
  iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message = message_to(to, &part, 1);
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  // The kernel expects exactly 16 bits here; memcpy avoids relying on the alignment of the control
  // data.
  auto size = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(header), &size, sizeof size);
  for (;;) {
    if (::sendmsg(fd_, &message, MSG_DONTWAIT) >= 0) return {};
    int e = errno;
    if (e == EINTR) continue;
    if (lost_for_room(e)) return {};
    // Too long for the way as one run: each datagram may still fit it.
    if (e == EMSGSIZE) return send_each(to, bytes, segment);
    if (!refuses_splitting(e)) return fail(detail::errno_code(e));
    // Remembered in the sender, so later calls go straight to send_each instead of failing first.
    splitting_ = false;
    return send_each(to, bytes, segment);
  }
}

OsStatus DatagramSender::send_each(SocketAddressBytes to, std::span<const std::uint8_t> bytes,
                                   std::size_t segment) {
  std::array<iovec, kMaxDatagrams> parts;
  std::array<mmsghdr, kMaxDatagrams> messages{};
  std::size_t count = 0;
  // The last datagram takes what is left: 2500 bytes with a segment of 1200 start at 0, 1200 and
  // 2400 and have lengths 1200, 1200 and 100.
  for (std::size_t at = 0; at < bytes.size() && count < kMaxDatagrams; at += segment, ++count) {
    parts[count] = {const_cast<std::uint8_t*>(bytes.data() + at), std::min(segment, bytes.size() - at)};
    messages[count].msg_hdr = message_to(to, &parts[count], 1);
  }
  std::size_t sent = 0;
  while (sent < count) {
    // The kernel may take only some of the messages, so the next call starts at the first one not
    // taken. An error is returned only when that first message fails, so `sent` is then the index
    // of the refused one.
    int n = ::sendmmsg(fd_, messages.data() + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (lost_for_room(e)) return {};
    // One datagram the system will not take does not hold back the rest.
    if (e == EMSGSIZE) {
      ++sent;
      continue;
    }
    return fail(detail::errno_code(e));
  }
  return {};
}

// Parallel arrays: index i in each belongs to the same message. With 64 KiB of data per slot this
// is too large for a stack, so it lives on the heap.
struct DatagramReceiver::Slots {
  // Room for the largest datagram, and for the largest run the system joins.
  static constexpr std::size_t kRoom = 65536;
  std::array<std::array<std::uint8_t, kRoom>, kSlots> data;
  std::array<sockaddr_storage, kSlots> from;
  std::array<iovec, kSlots> parts;
  std::array<mmsghdr, kSlots> messages;
  struct alignas(cmsghdr) Control {
    char bytes[CMSG_SPACE(sizeof(int)) * 2];
  };
  std::array<Control, kSlots> control;
};

DatagramReceiver::DatagramReceiver(int fd) : fd_(fd), slots_(std::make_unique<Slots>()) {
  int on = 1;
  // Without it every datagram comes on its own, which is slower but the same.
  (void)::setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on);
  // A receive adds at most one run per slot, so the vector does not grow later.
  runs_.reserve(kSlots);
}

DatagramReceiver::~DatagramReceiver() = default;

OsResult<std::span<const ReceivedRun>> DatagramReceiver::receive() {
  auto& s = *slots_;
  // The previous call overwrote the address length, control length and flags with its results, so
  // every header is set up afresh.
  for (std::size_t i = 0; i < kSlots; ++i) {
    s.parts[i] = {s.data[i].data(), s.data[i].size()};
    msghdr& m = s.messages[i].msg_hdr;
    m = {};
    m.msg_name = &s.from[i];
    m.msg_namelen = sizeof s.from[i];
    m.msg_iov = &s.parts[i];
    m.msg_iovlen = 1;
    m.msg_control = s.control[i].bytes;
    m.msg_controllen = sizeof s.control[i].bytes;
    s.messages[i].msg_len = 0;
  }
  runs_.clear();
  int n;
  do {
    n = ::recvmmsg(fd_, s.messages.data(), kSlots, MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // An empty span without an error means that nothing was waiting.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::span<const ReceivedRun>();
    return fail(detail::errno_code());
  }
  for (int i = 0; i < n; ++i) {
    msghdr& m = s.messages[i].msg_hdr;
    std::size_t size = s.messages[i].msg_len;
    if (size == 0 || (m.msg_flags & MSG_TRUNC)) continue;  // a cut datagram is no use to anyone
    // Without a UDP_GRO message the run is one datagram. With one, `joined` is the size of each
    // but perhaps the last: 3000 bytes joined at 1200 are datagrams of 1200, 1200 and 600.
    std::size_t segment = size;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int joined = 0;
        std::memcpy(&joined, CMSG_DATA(c), sizeof joined);
        if (joined > 0) segment = static_cast<std::size_t>(joined);
      }
    }
    runs_.push_back({{s.data[i].data(), size},
                     segment,
                     {reinterpret_cast<const std::byte*>(&s.from[i]), m.msg_namelen}});
  }
  return std::span<const ReceivedRun>(runs_);
}

}  // namespace quarn::platform
