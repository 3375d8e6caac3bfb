#include "client/client_outlet.h"

#include <algorithm>

#include "protocol/frame_codec.h"

namespace quarn::client {

namespace {

// Two parts an entry; the system takes at most 1024 in one call.
constexpr std::size_t kBatchEntries = 256;

}  // namespace

ClientOutlet::ClientOutlet(std::shared_ptr<protocol::OutputStream> out) : out_(std::move(out)) {}

ClientOutlet::Entry ClientOutlet::entry_of(ClientFrame frame) {
  Entry entry;
  entry.head = protocol::frame_head(frame.tag, frame.payload.size());
  entry.frame = std::move(frame);
  return entry;
}

void ClientOutlet::Entry::add_parts(std::vector<std::span<const std::uint8_t>>& parts) const {
  std::span<const std::uint8_t> whole_head(head);
  std::span<const std::uint8_t> payload(frame.payload);
  if (sent < whole_head.size()) {
    parts.push_back(whole_head.subspan(sent));
    if (!payload.empty()) parts.push_back(payload);
  } else if (sent - whole_head.size() < payload.size()) {
    parts.push_back(payload.subspan(sent - whole_head.size()));
  }
}

bool ClientOutlet::send(ClientFrame frame) {
  std::vector<Entry> one;
  one.push_back(entry_of(std::move(frame)));
  return send_entries(std::move(one));
}

bool ClientOutlet::send_all(std::vector<ClientFrame> frames) {
  std::vector<Entry> entries;
  entries.reserve(frames.size());
  for (ClientFrame& frame : frames) entries.push_back(entry_of(std::move(frame)));
  return send_entries(std::move(entries));
}

bool ClientOutlet::send_entries(std::vector<Entry> entries) {
  // A length the wire cannot carry would leave the daemon reading the
  // rest of the stream as this frame's payload.
  for (const Entry& entry : entries) {
    if (entry.frame.payload.size() > protocol::MAX_PAYLOAD) return false;
  }
  std::unique_lock lock(mutex_);
  if (closed_ || stopped_ || failed_) return false;
  if (!items_.empty() || writing_ || entries.size() > kBatchEntries) {
    for (Entry& entry : entries) items_.push_back(std::move(entry));
    ready_.notify_one();
    return true;
  }

  // Nothing waits before these: what the transport takes now is written
  // on this thread, and only the rest is left to the writer thread.
  writing_ = true;
  lock.unlock();
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(2 * entries.size());
  for (const Entry& entry : entries) entry.add_parts(parts);
  auto taken = out_->write_gather(parts, false);
  lock.lock();
  writing_ = false;
  if (!taken) {
    // The frames count as sent, as frames whose write fails on the writer
    // thread do: it stops and the connection ends.
    failed_ = true;
  } else {
    std::size_t left = *taken;
    auto rest = entries.begin();
    while (rest != entries.end() && left >= rest->size()) left -= (rest++)->size();
    if (rest != entries.end()) {
      rest->sent = left;
      // Frames sent meanwhile were queued behind these.
      items_.insert(items_.begin(), std::make_move_iterator(rest), std::make_move_iterator(entries.end()));
    }
  }
  // The writer may wait for the transport to be free, or for the end.
  ready_.notify_one();
  return true;
}

void ClientOutlet::run_writer() {
  std::unique_lock lock(mutex_);
  std::vector<std::span<const std::uint8_t>> parts;
  for (;;) {
    ready_.wait(lock, [&] { return failed_ || (!writing_ && (closed_ || !items_.empty())); });
    if (failed_ || items_.empty()) break;
    writing_ = true;
    const std::size_t count = std::min(items_.size(), kBatchEntries);
    parts.clear();
    // Entries stay where they are while unlocked: only this thread takes
    // them out, and a sender only adds behind them.
    for (std::size_t i = 0; i < count; ++i) items_[i].add_parts(parts);
    lock.unlock();
    auto written = out_->write_gather(parts, true);
    lock.lock();
    writing_ = false;
    if (!written) break;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  stopped_ = true;
}

void ClientOutlet::let_go() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  // A sender may still be writing what it sent before the writer stopped.
  ready_.wait(lock, [&] { return !writing_; });
  auto released = std::move(out_);
  auto dropped = std::exchange(items_, {});
  lock.unlock();
}

void ClientOutlet::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_one();
}

}  // namespace quarn::client
