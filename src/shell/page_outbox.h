#pragma once
// Everything the native side sends to the page — events and byte-channel
// messages — in one queue, in the order it was sent, from any thread. The
// main view drains it in deliveries of bounded size, so many small sends
// become one call and the GTK main loop only joins prepared text.
//
// The queue has a bound, since a page that stops taking deliveries must not
// grow the application without end. Terminal output stays far below it (its
// senders pause on the page's credit) and is refused past it, so its sender
// keeps it or gets it again; an event that only says the newest figures of
// something (a size, a pointer position) takes the place of the one still
// queued, which goes at once, so each such figure is queued at most once;
// past the bound, anything else sent is dropped and counted, and
// standard error says so once per spell.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quarn::shell {

using ChannelId = std::uint32_t;

// "__CHANNEL__:<id>" as a command argument names a channel of the page.
std::optional<ChannelId> parse_channel_arg(const json::Value& arg);

class PageOutbox {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
  // A channel's raw bytes sent one after another join into one buffer of up
  // to this size, which the page takes as one message.
  static constexpr std::size_t kJoinedBytes = 256 * 1024;

  // `wake` is called (from the sending thread) when the queue goes from
  // empty to non-empty; it must only schedule a drain.
  explicit PageOutbox(std::function<void()> wake, std::size_t max_bytes = kMaxQueuedBytes);

  void emit(std::string_view event, const json::Value& payload);
  // False when the bytes were refused at the bound (or the outbox closed).
  bool channel_bytes(ChannelId id, std::string_view bytes);
  // The same for bytes the sender hands over: queued without a copy where
  // they are not joined to others.
  bool channel_owned_bytes(ChannelId id, std::string bytes);
  // Whether `n` more bytes fit under the bound now.
  bool has_room(std::size_t n) const;
  // Waits at most `patience` for room for `n` more bytes; false once closed.
  bool wait_for_room(std::size_t n, std::chrono::milliseconds patience);
  // From now on bytes are queued as they are, for a page that takes raw
  // bytes; before, they are queued as Base64 for a script.
  void take_raw_bytes();
  void channel_json(ChannelId id, const json::Value& message);

  // What the main view runs next, at most about `limit` bytes of it (one
  // message larger than the limit goes alone). Bytes travel apart from
  // scripts: a script's string literals are hashed when it is parsed, which
  // would cost more than the bytes themselves.
  struct Delivery {
    bool is_bytes = false;
    std::string script;       // events and JSON messages, as statements
    ChannelId channel = 0;    // is_bytes: the channel ...
    std::string base64_list;  // ... and its messages' Base64, comma-separated,
    bool raw = false;         // or, when raw, ...
    std::string bytes;        // ... the bytes, as one message
  };
  std::optional<Delivery> take(std::size_t limit);

  // Drops everything queued and everything sent later (the page is gone).
  void close();

  std::size_t queued_bytes() const;
  // Messages queued, replaced ones that still hold a place included.
  std::size_t queued_items() const;
  // Sends dropped at the bound, in all.
  std::uint64_t dropped() const;

 private:
  struct Item {
    bool is_channel;
    ChannelId channel;
    bool is_bytes;
    std::string text;  // an event's statement, a message's JSON form, Base64 or raw bytes
    bool raw = false;
    std::string supersedes;  // events: what a later one of the same key replaces
    std::uint64_t seq = 0;   // grows along the queue
    bool replaced = false;   // a later one took its place; its text is gone
  };
  bool push(Item item);
  // Raw mode: appends `bytes` to the channel's last queued buffer when they
  // fit there, and says whether it did.
  bool join_raw(ChannelId id, std::string_view bytes);
  std::optional<Delivery> take_locked(std::size_t limit);
  // Under the lock: frees the queued copy a new event of `key` replaces.
  void replace_queued(const std::string& key);
  void pop_front();
  // Under the lock: drops the places of replaced events once they are many.
  void compact();

  std::function<void()> wake_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  std::size_t bytes_ = 0;
  std::uint64_t next_seq_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> newest_;  // key -> seq of its queued event
  std::size_t replaced_ = 0;  // items that are replaced events
  std::condition_variable room_;
  std::uint64_t dropped_ = 0;
  bool dropping_ = false;
  bool closed_ = false;
  std::atomic<bool> raw_bytes_{false};
};

// Sends to one channel of the page; cheap to copy, usable from any thread.
// It keeps the outbox alive: a sender that outlives the window (a daemon
// connection's reader near exit) sends into a closed outbox, never into
// freed memory.
class Channel {
 public:
  Channel(std::shared_ptr<PageOutbox> outbox, ChannelId id) : outbox_(std::move(outbox)), id_(id) {}
  ChannelId id() const { return id_; }
  bool send_bytes(std::string_view bytes) const { return outbox_->channel_bytes(id_, bytes); }
  bool send_owned_bytes(std::string bytes) const { return outbox_->channel_owned_bytes(id_, std::move(bytes)); }
  bool has_room(std::size_t n) const { return outbox_->has_room(n); }
  bool wait_for_room(std::size_t n, std::chrono::milliseconds patience) const {
    return outbox_->wait_for_room(n, patience);
  }
  void send_json(const json::Value& message) const { outbox_->channel_json(id_, message); }

 private:
  std::shared_ptr<PageOutbox> outbox_;
  ChannelId id_;
};

}  // namespace quarn::shell
