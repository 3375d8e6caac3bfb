#pragma once
// What the node client needs of the window shell: events to every window with
// a JSON payload, and the per-terminal byte channel the page handed over.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quarn::client {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is JSON text. A failed emission is the sink's own matter.
  virtual void emit(std::string_view event, std::string payload) = 0;
};

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Delivers one byte array to the page, in order. False when the page's
  // queue had no room for it (or the page has gone): none of it was taken,
  // and the sender keeps it or gets it again from elsewhere.
  virtual bool send(std::span<const std::uint8_t> bytes) = 0;
  // Whether `n` more bytes would be taken now.
  virtual bool has_room(std::size_t n) const {
    (void)n;
    return true;
  }
  // For a sender that may wait: returns once `n` more bytes would be taken
  // or `patience` has passed; false once the page has gone for good.
  virtual bool wait_for_room(std::size_t n, std::chrono::milliseconds patience) {
    (void)n;
    (void)patience;
    return true;
  }
  // Delivers one JSON object (as text) in order with the bytes: the
  // notices of the output flow (output_route.h). A channel without a page
  // drops them.
  virtual void send_json(std::string json_text) { (void)json_text; }
};

using EventSinkPtr = std::shared_ptr<EventSink>;
using ByteChannelPtr = std::shared_ptr<ByteChannel>;

inline constexpr std::string_view kPtyExitEvent = "pty:exit";
// Sent just before "pty:exit" when the session's exit status is known:
// {"id": the same payload as "pty:exit", "code": the status, "endedAt": when
// the end was heard here, in milliseconds since 1970}. The page tells a
// failure right after the start from a later one by that time, not by when
// it got round to the event, which on a busy machine can be seconds later.
inline constexpr std::string_view kPtyExitStatusEvent = "pty:exit-status";
inline std::int64_t ended_at_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// Sent just before "pty:exit" when a session ended because its daemon
// stopped (the connection to it ended): {"id": the same payload as
// "pty:exit", "epoch": the epoch of the daemon that held it, or null}.
inline constexpr std::string_view kPtyLostEvent = "pty:lost";
inline constexpr std::string_view kPtyWriterEvent = "pty:writer";
inline constexpr std::string_view kNodeStateEvent = "node:state";

}  // namespace quarn::client
