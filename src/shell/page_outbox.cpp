#include "shell/page_outbox.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/base64.h"
#include "json/json.h"

namespace quarn::shell {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// A block, not a function: JavaScriptCore would parse a function body twice.
// The page's hooks object; a page that is not (yet) ours has none.
constexpr std::string_view kScriptHead = "{const q=window.__QUARN__;if(q){";
constexpr std::string_view kScriptTail = "}}";

// Events whose newest copy says everything the older ones said: a later one
// replaces one still queued. Only figures that supersede each other qualify;
// a node's states are steps the page acts on one by one (offline, then
// reconnecting), so none of them is merged away.
std::string supersede_key(std::string_view event) {
  if (event == "window:resized" || event == "window:drag-over" || event == "window:scale-changed") {
    return std::string(event);
  }
  return {};
}

}  // namespace

std::optional<ChannelId> parse_channel_arg(const json::Value& arg) {
  const std::string* s = arg.as_string();
  if (s == nullptr || !s->starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(*s).substr(kChannelPrefix.size());
  ChannelId id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return id;
}

PageOutbox::PageOutbox(std::function<void()> wake, std::size_t max_bytes)
    : wake_(std::move(wake)), max_bytes_(max_bytes) {}

bool PageOutbox::push(Item item) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    was_empty = items_.empty();
    // A state that replaces one still queued adds next to nothing, so it
    // always gets its place; a first one waits its turn at the bound.
    const bool replaces = !item.supersedes.empty() && newest_.contains(item.supersedes);
    if (replaces) {
      replace_queued(item.supersedes);
    } else if (bytes_ + item.text.size() > max_bytes_) {
      ++dropped_;
      if (!dropping_) std::fputs("quarn: the page takes nothing in; what is sent to it is dropped\n", stderr);
      dropping_ = true;
      return false;
    }
    dropping_ = false;
    item.seq = ++next_seq_;
    if (!item.supersedes.empty()) newest_[item.supersedes] = item.seq;
    bytes_ += item.text.size();
    items_.push_back(std::move(item));
    compact();
  }
  if (was_empty) wake_();
  return true;
}

void PageOutbox::replace_queued(const std::string& key) {
  auto newest = newest_.find(key);
  if (newest == newest_.end()) return;
  auto it = std::lower_bound(items_.begin(), items_.end(), newest->second,
                             [](const Item& item, std::uint64_t seq) { return item.seq < seq; });
  newest_.erase(newest);
  if (it == items_.end() || it->replaced) return;
  bytes_ -= it->text.size();
  std::string().swap(it->text);
  it->replaced = true;
  ++replaced_;
}

void PageOutbox::compact() {
  // Each replaced event leaves a place behind; once they are most of the
  // queue they go together, so their number stays below the live ones'.
  if (replaced_ < 64 || replaced_ * 2 < items_.size()) return;
  std::erase_if(items_, [](const Item& item) { return item.replaced; });
  replaced_ = 0;
}

void PageOutbox::pop_front() {
  const Item& item = items_.front();
  if (item.replaced) {
    --replaced_;
  } else if (!item.supersedes.empty()) {
    newest_.erase(item.supersedes);
  }
  bytes_ -= item.text.size();
  items_.pop_front();
}

void PageOutbox::emit(std::string_view event, const json::Value& payload) {
  std::string text = "q.event(";
  json::write_to(text, json::Value(event));
  text += ",";
  json::write_to(text, payload);
  text += ");";
  push({false, 0, false, std::move(text), false, supersede_key(event)});
}

bool PageOutbox::join_raw(ChannelId id, std::string_view bytes) {
  // Joined here, on the sender's thread: the page then takes a run of
  // output as one message, one decode and one write. A closed outbox joins
  // nothing, and its push refuses.
  std::lock_guard lock(mutex_);
  if (closed_ || items_.empty()) return false;
  Item& last = items_.back();
  if (!last.is_bytes || !last.raw || last.channel != id || last.text.size() + bytes.size() > kJoinedBytes ||
      bytes_ + bytes.size() > max_bytes_)
    return false;
  last.text.append(bytes);
  bytes_ += bytes.size();
  return true;
}

bool PageOutbox::channel_bytes(ChannelId id, std::string_view bytes) {
  if (raw_bytes_.load(std::memory_order_acquire)) {
    return join_raw(id, bytes) || push({true, id, true, std::string(bytes), true});
  }
  // Encoded on the sender's thread, so the main loop never does it.
  std::string text;
  base64_encode_append(text, bytes);
  return push({true, id, true, std::move(text)});
}

bool PageOutbox::has_room(std::size_t n) const {
  std::lock_guard lock(mutex_);
  return !closed_ && bytes_ + n <= max_bytes_;
}

bool PageOutbox::wait_for_room(std::size_t n, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  room_.wait_for(lock, patience, [&] { return closed_ || bytes_ + n <= max_bytes_; });
  return !closed_;
}

bool PageOutbox::channel_owned_bytes(ChannelId id, std::string bytes) {
  if (!raw_bytes_.load(std::memory_order_acquire)) return channel_bytes(id, std::string_view(bytes));
  return join_raw(id, bytes) || push({true, id, true, std::move(bytes), true});
}

void PageOutbox::take_raw_bytes() { raw_bytes_.store(true, std::memory_order_release); }

void PageOutbox::channel_json(ChannelId id, const json::Value& message) {
  std::string text = "{j:";
  json::write_to(text, message);
  text += "}";
  push({true, id, false, std::move(text)});
}

std::optional<PageOutbox::Delivery> PageOutbox::take(std::size_t limit) {
  std::optional<Delivery> taken;
  {
    std::lock_guard lock(mutex_);
    taken = take_locked(limit);
  }
  // A sender waiting for room looks again; it never waits for the page.
  if (taken) room_.notify_all();
  return taken;
}

std::optional<PageOutbox::Delivery> PageOutbox::take_locked(std::size_t limit) {
  while (!items_.empty() && items_.front().replaced) pop_front();
  if (items_.empty()) return std::nullopt;
  Delivery d;
  if (items_.front().raw) {
    // Raw bytes were joined as they came: one buffer is one delivery.
    d.is_bytes = true;
    d.raw = true;
    d.channel = items_.front().channel;
    d.bytes = std::move(items_.front().text);
    items_.front().text.clear();
    bytes_ -= d.bytes.size();
    items_.pop_front();
    return d;
  }
  if (items_.front().is_bytes) {
    // Consecutive Base64 messages of one channel travel in one call.
    d.is_bytes = true;
    d.channel = items_.front().channel;
    std::size_t size = 0;
    do {
      const std::string& text = items_.front().text;
      size += text.size();
      if (!d.base64_list.empty()) d.base64_list += ',';
      d.base64_list += text;
      pop_front();
    } while (!items_.empty() && items_.front().is_bytes && !items_.front().raw && items_.front().channel == d.channel &&
             size + items_.front().text.size() < limit);
    return d;
  }
  d.script = kScriptHead;
  while (!items_.empty() && !items_.front().is_bytes) {
    if (items_.front().replaced) {
      pop_front();
      continue;
    }
    Item& item = items_.front();
    if (d.script.size() > kScriptHead.size() && d.script.size() + item.text.size() > limit) break;
    if (item.is_channel) {
      // Consecutive JSON messages of one channel travel in one call.
      d.script += "q.channel(" + std::to_string(item.channel) + ",[";
      ChannelId id = item.channel;
      bool first = true;
      while (!items_.empty() && items_.front().is_channel && !items_.front().is_bytes &&
             items_.front().channel == id && (first || d.script.size() + items_.front().text.size() <= limit)) {
        if (!first) d.script += ",";
        d.script += items_.front().text;
        pop_front();
        first = false;
      }
      d.script += "]);";
    } else {
      d.script += item.text;
      pop_front();
    }
  }
  d.script += kScriptTail;
  return d;
}

void PageOutbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    newest_.clear();
    bytes_ = 0;
    replaced_ = 0;
  }
  room_.notify_all();
}

std::size_t PageOutbox::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t PageOutbox::queued_items() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::uint64_t PageOutbox::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace quarn::shell
