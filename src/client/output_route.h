#pragma once
// One session's way from a daemon connection to the page: the page's channel,
// the page's credit for it, and where in the session's output the next byte
// forwarded stands.
//
// Without a credit every byte is forwarded as it comes. With one, a page that
// falls behind pauses the session: the connection detaches from it (keeping
// the write role, so typing still reaches it) and drops what was already on
// the way; once the page has caught up, the connection attaches again from
// the last byte it forwarded. The daemon's ring replays what it still holds
// and the page is told how much it no longer held. Nothing is buffered here,
// and the connection keeps reading, so other sessions on it keep flowing.

#include <cstdint>
#include <memory>
#include <span>

#include "base/guarded.h"
#include "client/front_end.h"
#include "client/output_credit.h"
#include "protocol/binary_bodies.h"
#include "protocol/session_replies.h"

namespace quarn::client {

class ClientShared;

struct OutputRoute {
  enum class Flow { live, paused, resuming };
  struct State {
    Flow flow = Flow::live;
    // The session's offset of the next byte forwarded is base + forwarded.
    std::uint64_t base = 0;
    std::uint64_t forwarded = 0;
    // The session's size, which an attach sets again.
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
  };

  OutputRoute(ByteChannelPtr channel_, std::shared_ptr<OutputCredit> credit_) :
      channel(std::move(channel_)), credit(std::move(credit_)) {}

  const ByteChannelPtr channel;
  const std::shared_ptr<OutputCredit> credit;  // none: no bound
  Guarded<State> state;
};

using OutputRoutePtr = std::shared_ptr<OutputRoute>;

// What the page hears of each attach, before the replay it announces:
// {"attached": {fromOffset, toOffset, droppedBytes, reset, resumed}}. The
// replay is the next toOffset - fromOffset bytes; `resumed` tells a
// catch-up after a pause from the page's own attach.
std::string attached_notice(const protocol::Attached& attached, bool resumed);

// Reader thread: output or replay bytes of `session`.
void forward_output(ClientShared& shared, const protocol::UuidBytes& session, OutputRoute& route,
                    std::span<const std::uint8_t> bytes);
// Reader thread, before the reply reaches its requester: the replay that
// follows starts at the attach's `fromOffset`, and the page is told.
void on_attached(ClientShared& shared, const protocol::Attached& attached);
// Any thread: the page has caught up; a paused route attaches again.
void resume_output(const std::shared_ptr<ClientShared>& shared, const protocol::UuidBytes& session,
                   const OutputRoutePtr& route);

}  // namespace quarn::client
