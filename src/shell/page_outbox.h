#pragma once
// Everything the native side sends to the page — events and byte-channel
// messages — in one queue, in the order it was sent, from any thread. The
// main view drains it in deliveries of bounded size, so many small sends
// become one call and the GTK main loop only joins prepared text.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
  // `wake` is called (from the sending thread) when the queue goes from
  // empty to non-empty; it must only schedule a drain.
  explicit PageOutbox(std::function<void()> wake);

  void emit(std::string_view event, const json::Value& payload);
  void channel_bytes(ChannelId id, std::string_view bytes);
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
    std::vector<std::string> chunks;  // ... the messages' bytes
  };
  std::optional<Delivery> take(std::size_t limit);

  // Drops everything queued and everything sent later (the page is gone).
  void close();

  std::size_t queued_bytes() const;

 private:
  struct Item {
    bool is_channel;
    ChannelId channel;
    bool is_bytes;
    std::string text;  // an event's statement, a message's JSON form, Base64 or raw bytes
    bool raw = false;
  };
  void push(Item item);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  std::atomic<bool> raw_bytes_{false};
};

// Sends to one channel of the page; cheap to copy, usable from any thread.
class Channel {
 public:
  Channel(PageOutbox* outbox, ChannelId id) : outbox_(outbox), id_(id) {}
  ChannelId id() const { return id_; }
  void send_bytes(std::string_view bytes) const { outbox_->channel_bytes(id_, bytes); }
  void send_json(const json::Value& message) const { outbox_->channel_json(id_, message); }

 private:
  PageOutbox* outbox_;
  ChannelId id_;
};

}  // namespace quarn::shell
