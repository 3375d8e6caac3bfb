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
// and the page is told how much it no longer held. A page whose queue has no
// room for the bytes pauses the session the same way, and the catch-up waits
// for room. Nothing is buffered here, and the connection keeps reading, so
// other sessions on it keep flowing.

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
    // Paused because the page's queue refused the bytes: the catch-up
    // waits for room there, not only for the page's report.
    bool refused = false;
    // This connection wrote to the session when it paused, and took the
    // role back after its Detach. Detached, it no longer hears who takes
    // the role, so the catch-up lets it go and attaches, which claims it
    // only if nobody else took it meanwhile, and says so.
    bool held_role = false;
    // Resuming: the id of the catch-up's Attach; an Attached of any other
    // id is an earlier try's, answered late, and changes nothing.
    std::uint32_t attach_id = 0;
    // The page has been told that the catch-up waits for an answer.
    bool told_waiting = false;
  };

  OutputRoute(ByteChannelPtr channel_, std::shared_ptr<OutputCredit> credit_) :
      channel(std::move(channel_)), credit(std::move(credit_)) {}

  const ByteChannelPtr channel;
  const std::shared_ptr<OutputCredit> credit;  // none: no bound
  Guarded<State> state;
};

using OutputRoutePtr = std::shared_ptr<OutputRoute>;

// Room a page's queue must have before a catch-up that waited for it: a
// replay of a whole ring and more.
inline constexpr std::size_t kCatchUpRoom = 2 * OutputCredit::kHighMark;
// How often a route the page had no room for looks again.
inline constexpr std::chrono::milliseconds kRoomPoll{100};

// What the page hears of each attach, before the replay it announces:
// {"attached": {fromOffset, toOffset, droppedBytes, reset, resumed}}. The
// replay is the next toOffset - fromOffset bytes; `resumed` tells a
// catch-up after a pause from the page's own attach.
std::string attached_notice(const protocol::Attached& attached, bool resumed);
// {"waiting": {"ms": n}}: a catch-up has had no answer for n ms and is
// asked for again.
std::string waiting_notice(std::chrono::milliseconds waited);
// {"inputRefused": {"bytes": n}}: the session's input queue had no room for
// the last n bytes typed or pasted, since its program is not reading.
std::string input_refused_notice(std::uint64_t bytes);

// Reader thread: output or replay bytes of `session`.
void forward_output(ClientShared& shared, const protocol::UuidBytes& session, const OutputRoutePtr& route,
                    std::span<const std::uint8_t> bytes);
// Reader thread, before the reply reaches its requester: the replay that
// follows starts at the attach's `fromOffset`, and the page is told. One of
// id 0, the daemon's word of a gap on a live route, reaches the page as a
// catch-up's gap does.
void on_attached(ClientShared& shared, const protocol::Attached& attached);
// Any thread, and it never waits: the page has caught up, so a paused route
// attaches again, on the connection's flow clock.
void request_catch_up(const std::shared_ptr<ClientShared>& shared, const protocol::UuidBytes& session,
                      const OutputRoutePtr& route);
// The flow clock's thread: a paused route attaches again once the page has
// caught up and has room.
void resume_output(const std::shared_ptr<ClientShared>& shared, const protocol::UuidBytes& session,
                   const OutputRoutePtr& route);

}  // namespace quarn::client
