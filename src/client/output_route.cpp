#include "client/output_route.h"

#include "client/client_shared.h"
#include "client/reply_decode.h"
#include "common/uuid.h"
#include "json/json.h"
#include "protocol/session_requests.h"

namespace quarn::client {
namespace {

using protocol::FrameTag;

struct AttachedNotice {
  std::uint64_t fromOffset = 0;
  std::uint64_t toOffset = 0;
  std::uint64_t droppedBytes = 0;
  bool reset = false;
  bool resumed = false;
  static constexpr auto json_record() {
    using N = AttachedNotice;
    return json::record("AttachedNotice", json::field("fromOffset", &N::fromOffset),
                        json::field("toOffset", &N::toOffset), json::field("droppedBytes", &N::droppedBytes),
                        json::field("reset", &N::reset), json::field("resumed", &N::resumed));
  }
};

template <class Record>
ClientFrame json_frame(FrameTag tag, const Record& record) {
  std::string body = json::write(record);
  return ClientFrame{tag, protocol::Bytes(body.begin(), body.end())};
}

// Stops the daemon sending this session's output. The write role goes with
// the Detach, so a writer takes it straight back: what the user types must
// still reach the session while its output waits.
void detach_for_pause(ClientShared& shared, const protocol::UuidBytes& session) {
  const std::string uuid = uuid_text(session);
  protocol::Detach detach;
  detach.id = shared.next_request_id();
  detach.uuids = {uuid};
  const bool writer = shared.writes_to(session);
  shared.send(json_frame(FrameTag::Detach, detach));
  if (!writer) return;
  protocol::TakeWrite take;
  take.id = shared.next_request_id();
  take.op = "takeWrite";
  take.uuid = uuid;
  shared.send(json_frame(FrameTag::TakeWrite, take));
}

// Reader thread: the answer to a catch-up's Attach, before anything after it.
void on_resumed(ClientShared& shared, const protocol::UuidBytes& session, const OutputRoutePtr& route,
                const ReplyFrame& reply) {
  if (decode_reply<protocol::Attached>(reply)) {
    // on_attached has set the offsets and told the page already.
    route->state.with([](OutputRoute::State& s) { s.flow = OutputRoute::Flow::live; });
    return;
  }
  // "nosession": it ended while detached, so its Exited went to nobody here.
  // Any other failure leaves no way to go on either: the binding ends, as
  // it would with its session.
  shared.remove_route(session, route.get());
  if (shared.events) shared.events->emit(kPtyExitEvent, json::write(uuid_text(session)));
}

}  // namespace

std::string attached_notice(const protocol::Attached& attached, bool resumed) {
  AttachedNotice notice{attached.fromOffset, attached.toOffset, attached.droppedBytes, attached.reset, resumed};
  return "{\"attached\":" + json::write(notice) + "}";
}

// The Detach and a catch-up's Attach leave in the order of the flow's
// changes, so each is sent while the route's state is held: a catch-up
// decided on another thread the moment a pause was made must never reach
// the daemon before that pause's Detach, or the session stays detached.
void forward_output(ClientShared& shared, const protocol::UuidBytes& session, OutputRoute& route,
                    std::span<const std::uint8_t> bytes) {
  route.state.with([&](OutputRoute::State& s) {
    // What arrives while paused was on its way before the Detach: the ring
    // gives it back on the catch-up.
    if (s.flow != OutputRoute::Flow::live) return;
    route.channel->send(bytes);
    s.forwarded += bytes.size();
    if (!route.credit || !route.credit->add_sent(bytes.size())) return;
    s.flow = OutputRoute::Flow::paused;
    detach_for_pause(shared, session);
  });
}

void on_attached(ClientShared& shared, const protocol::Attached& attached) {
  auto session = parse_uuid(attached.uuid);
  if (!session) return;
  OutputRoutePtr route = shared.route(*session);
  if (!route) return;
  bool resumed = route->state.with([&](OutputRoute::State& s) {
    s.base = attached.fromOffset;
    s.forwarded = 0;
    return s.flow == OutputRoute::Flow::resuming;
  });
  route->channel->send_json(attached_notice(attached, resumed));
}

void resume_output(const std::shared_ptr<ClientShared>& shared, const protocol::UuidBytes& session,
                   const OutputRoutePtr& route) {
  auto pending = std::make_shared<PendingReply>();
  pending->on_reply = [weak = std::weak_ptr<ClientShared>(shared), session,
                       held = std::weak_ptr<OutputRoute>(route)](ReplyFrame reply) {
    auto owner = weak.lock();
    auto live = held.lock();
    if (owner && live) on_resumed(*owner, session, live, reply);
  };
  route->state.with([&](OutputRoute::State& s) {
    if (s.flow != OutputRoute::Flow::paused) return;
    protocol::Attach attach;
    attach.id = shared->next_request_id();
    attach.uuid = uuid_text(session);
    attach.sinceOffset = static_cast<std::int64_t>(s.base + s.forwarded);
    attach.cols = s.cols;
    attach.rows = s.rows;
    shared->await_request(attach.id, pending);
    if (shared->send(json_frame(FrameTag::Attach, attach))) {
      s.flow = OutputRoute::Flow::resuming;
    } else {
      // The page's next report tries again.
      shared->forget_request(attach.id, pending);
    }
  });
}

}  // namespace quarn::client
