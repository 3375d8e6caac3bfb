#pragma once
// Stand-ins for the window shell in client tests: an event sink and a byte
// channel that keep what they were given and let a test wait for it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "client/front_end.h"

namespace quarn::test {

using namespace std::chrono_literals;

// Waits on a condition over recorded items under one lock.
template <class Item>
class Recorder {
 public:
  void add(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  std::vector<Item> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // True once `done` holds for the items, false after `timeout`.
  bool wait_for(const std::function<bool(const std::vector<Item>&)>& done,
                std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(items_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Item> items_;
};

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

// A "pty:exit-status" payload without its "endedAt" once that is a time of
// the last ten minutes; else the payload as it came, which no expectation
// written without the time matches.
inline std::string without_ended_at(const std::string& payload) {
  static const std::regex at(R"(,"endedAt":(\d+)\}$)");
  std::smatch m;
  if (!std::regex_search(payload, m, at)) return payload;
  const std::int64_t when = std::stoll(m[1].str());
  const std::int64_t now = client::ended_at_now();
  if (when > now || when < now - 600'000) return payload;
  return payload.substr(0, static_cast<std::size_t>(m.position(0))) + "}";
}

// The events as recorded, each "pty:exit-status" without its time.
inline std::vector<Event> without_end_times(std::vector<Event> events) {
  for (auto& e : events) {
    if (e.name == client::kPtyExitStatusEvent) e.payload = without_ended_at(e.payload);
  }
  return events;
}

class RecordingSink final : public client::EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    events.add(Event{std::string(event), std::move(payload)});
  }
  bool wait_count(std::size_t n, std::chrono::milliseconds timeout = 10s) const {
    return events.wait_for([n](const auto& all) { return all.size() >= n; }, timeout);
  }
  std::optional<Event> wait_event(const std::string& name, std::chrono::milliseconds timeout = 10s) const {
    std::optional<Event> found;
    events.wait_for(
        [&](const auto& all) {
          for (const auto& e : all) {
            if (e.name == name) {
              found = e;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  Recorder<Event> events;
};

class RecordingChannel final : public client::ByteChannel {
 public:
  bool send(std::span<const std::uint8_t> bytes) override {
    if (full_) {
      refused.add(bytes.size());
      return false;
    }
    received += bytes.size();
    // The stream first: a test that waits on the chunks then reads it whole.
    stream.add("bytes:" + std::string(bytes.begin(), bytes.end()));
    chunks.add(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return true;
  }
  void send_json(std::string json_text) override {
    notices.add(json_text);
    stream.add("json:" + json_text);
  }
  std::string text() const {
    std::string all;
    for (const auto& chunk : chunks.items()) all.append(chunk.begin(), chunk.end());
    return all;
  }
  // True once the bytes received so far contain `needle`. Each wake reads
  // only the chunks that came since the last: a backlog of thousands of
  // chunks, each joined to all before it under the recorder's lock, cost
  // seconds and held up the sender meanwhile.
  bool wait_text(const std::string& needle, std::chrono::milliseconds timeout = 10s) const {
    std::string joined;
    std::size_t chunks_read = 0;
    return chunks.wait_for(
        [&](const auto& all) {
          const std::size_t searched = joined.size() >= needle.size() ? joined.size() - needle.size() + 1 : 0;
          for (; chunks_read < all.size(); ++chunks_read)
            joined.append(all[chunks_read].begin(), all[chunks_read].end());
          return joined.find(needle, searched) != std::string::npos;
        },
        timeout);
  }
  // While full, every send is refused (and recorded), as at a page
  // queue's bound; the waits for room end when it has room again.
  void set_full(bool full) {
    {
      std::lock_guard lock(room_mutex_);
      full_ = full;
    }
    room_.notify_all();
  }
  bool has_room(std::size_t) const override { return !full_; }
  bool wait_for_room(std::size_t, std::chrono::milliseconds patience) override {
    std::unique_lock lock(room_mutex_);
    room_.wait_for(lock, patience, [&] { return !full_.load(); });
    return true;
  }
  Recorder<std::vector<std::uint8_t>> chunks;
  // The sizes of the sends refused while full.
  Recorder<std::size_t> refused;
  // Bytes in all, readable without the recorder's lock.
  std::atomic<std::size_t> received{0};
  Recorder<std::string> notices;
  // Bytes and notices in the one order they came.
  Recorder<std::string> stream;

 private:
  std::atomic<bool> full_{false};
  std::mutex room_mutex_;
  std::condition_variable room_;
};

}  // namespace quarn::test
