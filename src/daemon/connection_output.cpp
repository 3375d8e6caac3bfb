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
    : out_(out),
      cut_(std::move(cut)),
      whole_{max_frames, max_bytes},
      // Replies and events keep a sixteenth of the frames and an eighth of
      // the bytes: a client that reads slowly under a flood still gets them.
      output_{max_frames - max_frames / 16, max_bytes - max_bytes / 8} {}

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

bool ConnectionOutput::fits(const Entry& entry, Bounds bounds) const {
  if (items_.empty()) return true;
  return queued_frames_ + entry.frames <= bounds.frames && queued_bytes_ + entry.payload <= bounds.bytes;
}

QueueResult ConnectionOutput::send(protocol::OutFrame frame) { return send_entry(entry_of(std::move(frame)), whole_); }

QueueResult ConnectionOutput::send_output(protocol::OutFrame frame) {
  return send_entry(entry_of(std::move(frame)), output_);
}

QueueResult ConnectionOutput::send_output(std::shared_ptr<const FrameRun> run) {
  if (!run || run->frames() == 0) return QueueResult::queued;
  return send_entry(entry_of(std::move(run)), output_);
}

QueueResult ConnectionOutput::send_entry(Entry entry, Bounds bounds) {
  // Nothing of a frame the wire cannot carry is ever sent, so the stream
  // stays in step; the reply path answers such requests with an error.
  if (entry.frame && entry.payload > protocol::MAX_PAYLOAD) return QueueResult::queued;
  std::unique_lock lock(mutex_);
  if (closed_) return QueueResult::closed;
  if (!fits(entry, bounds)) return QueueResult::full;
  ++accepted_;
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
  // The writer may wait for the transport to be free, or for the end.
  ready_.notify_one();
  return QueueResult::queued;
}

void ConnectionOutput::when_room(const void* key, std::function<bool()> fill) {
  Fill replaced;
  std::lock_guard lock(mutex_);
  if (closed_) return;
  replaced = std::exchange(fills_[key], Fill{std::move(fill), ++fill_generation_});
  filled_since_write_ = false;
  ready_.notify_one();
}

void ConnectionOutput::forget_room(const void* key) {
  Fill forgotten;
  std::lock_guard lock(mutex_);
  auto it = fills_.find(key);
  if (it == fills_.end()) return;
  forgotten = std::move(it->second);
  fills_.erase(it);
}

bool ConnectionOutput::fill_due() const {
  if (fills_.empty() || filled_since_write_) return false;
  return queued_frames_ <= output_.frames / 2 && queued_bytes_ <= output_.bytes / 2;
}

void ConnectionOutput::run_fills(std::unique_lock<std::mutex>& lock) {
  filled_since_write_ = true;
  const std::uint64_t accepted_before = accepted_;
  std::vector<std::pair<const void*, Fill>> due(fills_.begin(), fills_.end());
  lock.unlock();
  std::vector<std::pair<const void*, std::uint64_t>> done;
  for (auto& [key, fill] : due) {
    if (!fill.more()) done.emplace_back(key, fill.generation);
  }
  lock.lock();
  // A fill that a newer one replaced meanwhile stays.
  std::vector<Fill> finished;
  for (const auto& [key, generation] : done) {
    auto it = fills_.find(key);
    if (it == fills_.end() || it->second.generation != generation) continue;
    finished.push_back(std::move(it->second));
    fills_.erase(it);
  }
  // What they sent went out at once: nothing is left for a write to make
  // room, so they may run again. A fill that sent nothing waits for room.
  if (items_.empty() && accepted_ != accepted_before) filled_since_write_ = false;
  // What the fills hold (a session) is let go without the lock.
  lock.unlock();
  finished.clear();
  due.clear();
  lock.lock();
}

std::map<const void*, ConnectionOutput::Fill> ConnectionOutput::take_fills_locked() {
  return std::exchange(fills_, {});
}

void ConnectionOutput::run_writer(std::chrono::milliseconds hello_limit) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, hello_limit, [&] { return greeted_ || closed_; })) cut_locked();
  std::vector<std::span<const std::uint8_t>> parts;
  for (;;) {
    ready_.wait(lock, [&] { return !writing_ && (closed_ || !items_.empty() || fill_due()); });
    if (!closed_ && fill_due()) {
      run_fills(lock);
      continue;
    }
    if (items_.empty()) {
      if (closed_) break;
      continue;
    }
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
    filled_since_write_ = false;
  }
  // A failed write leaves a partial frame: nothing more may follow it.
  closed_ = true;
  items_.clear();
  queued_frames_ = 0;
  queued_bytes_ = 0;
  auto dropped = take_fills_locked();
  lock.unlock();
}

void ConnectionOutput::greeted() {
  std::lock_guard lock(mutex_);
  greeted_ = true;
  ready_.notify_one();
}

void ConnectionOutput::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  ready_.notify_one();
  auto dropped = take_fills_locked();
  lock.unlock();
}

void ConnectionOutput::disconnect() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  cut_locked();
  ready_.notify_one();
  auto dropped = take_fills_locked();
  lock.unlock();
}

void ConnectionOutput::cut_locked() {
  if (!retired_ && cut_) cut_();
}

void ConnectionOutput::retire() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  retired_ = true;
  auto dropped = take_fills_locked();
  lock.unlock();
}

std::size_t ConnectionOutput::queued_frames() const {
  std::lock_guard lock(mutex_);
  return queued_frames_;
}

}  // namespace quarn::daemon
