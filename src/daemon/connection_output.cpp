#include "daemon/connection_output.h"

#include <algorithm>
#include <vector>

#include "protocol/frame_codec.h"

namespace quarn::daemon {

namespace {

// At most two parts an entry; the system takes at most 1024 in one call.
constexpr std::size_t kBatchEntries = 512;

void add_parts(std::vector<std::span<const std::uint8_t>>& parts, std::span<const std::uint8_t> head,
               std::span<const std::uint8_t> payload, std::size_t sent) {
  if (sent < head.size()) {
    parts.push_back(head.subspan(sent));
    sent = 0;
  } else {
    sent -= head.size();
  }
  if (sent < payload.size()) parts.push_back(payload.subspan(sent));
}

}  // namespace

void ConnectionOutput::Entry::settle() {
  // A queue may hold a run for long; it should not hold the room the run
  // was read into besides.
  if (!run || !run->mostly_empty()) return;
  run = run->compact_copy();
  body = run->wire();
}

ConnectionOutput::ConnectionOutput(protocol::OutputStream& out, std::function<void()> cut, std::size_t max_frames,
                                   std::size_t max_bytes)
    : out_(out), cut_(std::move(cut)), max_frames_(max_frames), max_bytes_(max_bytes) {}

ConnectionOutput::Entry ConnectionOutput::entry_of(protocol::OutFrame frame) {
  Entry entry;
  entry.head = protocol::frame_head(frame.tag(), frame.payload().size());
  entry.head_size = entry.head.size();
  entry.body = frame.payload();
  entry.payload = frame.payload().size();
  entry.frame = std::move(frame);
  return entry;
}

ConnectionOutput::Entry ConnectionOutput::entry_of(std::shared_ptr<const FrameRun> run) {
  Entry entry;
  entry.body = run->wire();
  entry.frames = run->frames();
  entry.payload = run->payload_bytes();
  entry.run = std::move(run);
  return entry;
}

bool ConnectionOutput::fits(const Entry& entry) const {
  if (items_.empty()) return true;
  return queued_frames_ + entry.frames <= max_frames_ && queued_bytes_ + entry.payload <= max_bytes_;
}

QueueResult ConnectionOutput::send_by(protocol::OutFrame frame, std::optional<Clock::time_point> deadline) {
  return send_entry(entry_of(std::move(frame)), deadline);
}

QueueResult ConnectionOutput::send_by(std::shared_ptr<const FrameRun> run, std::optional<Clock::time_point> deadline) {
  if (!run || run->frames() == 0) return QueueResult::queued;
  return send_entry(entry_of(std::move(run)), deadline);
}

QueueResult ConnectionOutput::send_entry(Entry entry, std::optional<Clock::time_point> deadline) {
  // Nothing of a frame the wire cannot carry is ever sent, so the stream
  // stays in step; the reply path answers such requests with an error.
  if (entry.frame && entry.payload > protocol::MAX_PAYLOAD) return QueueResult::queued;
  std::unique_lock lock(mutex_);
  if (deadline) room_.wait_until(lock, *deadline, [&] { return closed_ || fits(entry); });
  if (closed_) return QueueResult::closed;
  if (!fits(entry)) return QueueResult::full;
  if (!items_.empty() || writing_) {
    queued_frames_ += entry.frames;
    queued_bytes_ += entry.payload;
    entry.settle();
    items_.push_back(std::move(entry));
    ready_.notify_one();
    return QueueResult::queued;
  }

  // Nothing waits before this entry: write what the transport takes now,
  // and leave only the rest to the writer thread.
  writing_ = true;
  lock.unlock();
  const std::span<const std::uint8_t> parts[] = {entry.head_part(), entry.body};
  auto taken = out_.write_gather(parts, false);
  lock.lock();
  writing_ = false;
  if (!taken) {
    // The peer is gone; its reader sees the same and ends the connection.
    closed_ = true;
  } else if (*taken < entry.size()) {
    entry.sent = *taken;
    queued_frames_ += entry.frames;
    queued_bytes_ += entry.payload;
    entry.settle();
    items_.push_front(std::move(entry));
  }
  if (closed_ || !items_.empty()) ready_.notify_one();
  return QueueResult::queued;
}

bool ConnectionOutput::deliver(protocol::OutFrame frame, Clock::time_point deadline) {
  return deliver_entry(entry_of(std::move(frame)), deadline);
}

bool ConnectionOutput::deliver(std::shared_ptr<const FrameRun> run, Clock::time_point deadline) {
  if (!run || run->frames() == 0) return true;
  return deliver_entry(entry_of(std::move(run)), deadline);
}

bool ConnectionOutput::deliver_entry(Entry entry, Clock::time_point deadline) {
  QueueResult result = send_entry(std::move(entry), deadline);
  if (result == QueueResult::full) disconnect();
  return result == QueueResult::queued;
}

void ConnectionOutput::run_writer(std::chrono::milliseconds hello_limit) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, hello_limit, [&] { return greeted_ || closed_; })) cut_locked();
  std::vector<std::span<const std::uint8_t>> parts;
  for (;;) {
    ready_.wait(lock, [&] { return !writing_ && (closed_ || !items_.empty()); });
    if (items_.empty()) break;
    writing_ = true;
    const std::size_t count = std::min(items_.size(), kBatchEntries);
    parts.clear();
    // Entries stay where they are while unlocked: only this thread removes
    // them, and others only append.
    for (std::size_t i = 0; i < count; ++i) add_parts(parts, items_[i].head_part(), items_[i].body, items_[i].sent);
    lock.unlock();
    auto written = out_.write_gather(parts, true);
    lock.lock();
    writing_ = false;
    if (!written) break;
    for (std::size_t i = 0; i < count; ++i) {
      queued_frames_ -= items_.front().frames;
      queued_bytes_ -= items_.front().payload;
      items_.pop_front();
    }
    room_.notify_all();
  }
  // A failed write leaves a partial frame: nothing more may follow it.
  closed_ = true;
  items_.clear();
  queued_frames_ = 0;
  queued_bytes_ = 0;
  room_.notify_all();
}

void ConnectionOutput::greeted() {
  std::lock_guard lock(mutex_);
  greeted_ = true;
  ready_.notify_one();
}

void ConnectionOutput::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_one();
  room_.notify_all();
}

void ConnectionOutput::disconnect() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cut_locked();
  ready_.notify_one();
  room_.notify_all();
}

void ConnectionOutput::cut_locked() {
  if (!retired_ && cut_) cut_();
}

void ConnectionOutput::retire() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  retired_ = true;
  room_.notify_all();
}

std::size_t ConnectionOutput::queued_frames() const {
  std::lock_guard lock(mutex_);
  return queued_frames_;
}

}  // namespace quarn::daemon
