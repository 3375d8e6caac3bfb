#include "shell/page_outbox.h"

#include <charconv>

#include "common/base64.h"
#include "json/json.h"

namespace quarn::shell {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// A block, not a function: JavaScriptCore would parse a function body twice.
// The page's hooks object; a page that is not (yet) ours has none.
constexpr std::string_view kScriptHead = "{const q=window.__QUARN__;if(q){";
constexpr std::string_view kScriptTail = "}}";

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

PageOutbox::PageOutbox(std::function<void()> wake) : wake_(std::move(wake)) {}

void PageOutbox::push(Item item) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    was_empty = items_.empty();
    bytes_ += item.text.size();
    items_.push_back(std::move(item));
  }
  if (was_empty) wake_();
}

void PageOutbox::emit(std::string_view event, const json::Value& payload) {
  std::string text = "q.event(";
  json::write_to(text, json::Value(event));
  text += ",";
  json::write_to(text, payload);
  text += ");";
  push({false, 0, false, std::move(text)});
}

void PageOutbox::channel_bytes(ChannelId id, std::string_view bytes) {
  if (raw_bytes_.load(std::memory_order_acquire)) {
    push({true, id, true, std::string(bytes), true});
    return;
  }
  // Encoded on the sender's thread, so the main loop never does it.
  std::string text;
  base64_encode_append(text, bytes);
  push({true, id, true, std::move(text)});
}

void PageOutbox::take_raw_bytes() { raw_bytes_.store(true, std::memory_order_release); }

void PageOutbox::channel_json(ChannelId id, const json::Value& message) {
  std::string text = "{j:";
  json::write_to(text, message);
  text += "}";
  push({true, id, false, std::move(text)});
}

std::optional<PageOutbox::Delivery> PageOutbox::take(std::size_t limit) {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  Delivery d;
  auto pop = [&] {
    bytes_ -= items_.front().text.size();
    items_.pop_front();
  };
  if (items_.front().is_bytes) {
    // Consecutive byte messages of one channel travel in one call.
    d.is_bytes = true;
    d.channel = items_.front().channel;
    d.raw = items_.front().raw;
    std::size_t size = 0;
    do {
      std::string& text = items_.front().text;
      size += text.size();
      bytes_ -= text.size();
      if (d.raw) {
        d.chunks.push_back(std::move(text));
      } else {
        if (!d.base64_list.empty()) d.base64_list += ',';
        d.base64_list += text;
      }
      items_.pop_front();
    } while (!items_.empty() && items_.front().is_bytes && items_.front().channel == d.channel &&
             items_.front().raw == d.raw && size + items_.front().text.size() < limit);
    return d;
  }
  d.script = kScriptHead;
  while (!items_.empty() && !items_.front().is_bytes) {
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
        pop();
        first = false;
      }
      d.script += "]);";
    } else {
      d.script += item.text;
      pop();
    }
  }
  d.script += kScriptTail;
  return d;
}

void PageOutbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  items_.clear();
  bytes_ = 0;
}

std::size_t PageOutbox::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace quarn::shell
