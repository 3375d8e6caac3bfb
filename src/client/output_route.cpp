#include "client/output_route.h"

#include "client/client_shared.h"
#include "client/reply_decode.h"
#include "common/uuid.h"
#include "json/json.h"
#include "protocol/session_requests.h"

namespace quarn::client {
namespace {

using protocol::FrameTag;

// A route's work on the flow clock: a catch-up (asked for, or a look at the
// page's room again), and the time-out of the catch-up in flight.
constexpr int kCatchUpSlot = 0;
constexpr int kTimeoutSlot = 1;
// The status a session's end carries when nobody heard it: it ended while
// detached, so its Exited went to nobody here. The daemon's own "no code".
constexpr std::int32_t kUnknownExitCode = -1;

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

struct WaitingNotice {
  std::uint64_t ms = 0;
  static constexpr auto json_record() { return json::record("WaitingNotice", json::field("ms", &WaitingNotice::ms)); }
};

struct InputRefusedNotice {
  std::uint64_t bytes = 0;
  static constexpr auto json_record() {
    return json::record("InputRefusedNotice", json::field("bytes", &InputRefusedNotice::bytes));
  }
};

template <class Record>
ClientFrame json_frame(FrameTag tag, const Record& record) {
  std::string body = json::write(record);
  return ClientFrame{tag, protocol::Bytes(body.begin(), body.end())};
}

template <class Record>
ClientFrame role_frame(ClientShared& shared, FrameTag tag, const char* op, const std::string& uuid) {
  Record record;
  record.id = shared.next_request_id();
  record.op = op;
  record.uuid = uuid;
  return json_frame(tag, record);
}

// Stops the daemon sending this session's output. The write role goes with
// the Detach, so a writer takes it straight back in the same breath: what
// the user types must still reach the session while its output waits, and
// no key may reach the daemon between the two.
void pause(ClientShared& shared, const protocol::UuidBytes& session, OutputRoute::State& s) {
  s.flow = OutputRoute::Flow::paused;
  s.held_role = shared.writes_to(session);
  const std::string uuid = uuid_text(session);
  protocol::Detach detach;
  detach.id = shared.next_request_id();
  detach.uuids = {uuid};
  std::vector<ClientFrame> frames;
  frames.push_back(json_frame(FrameTag::Detach, detach));
  if (s.held_role) frames.push_back(role_frame<protocol::TakeWrite>(shared, FrameTag::TakeWrite, "takeWrite", uuid));
  shared.send_all(std::move(frames));
}

void schedule_catch_up(ClientShared& shared, const protocol::UuidBytes& session, const OutputRoutePtr& route,
                       FlowClock::Clock::time_point when) {
  if (!shared.clock) return;
  shared.clock->at(route.get(), kCatchUpSlot, when,
                   [weak = shared.weak_from_this(), session, held = std::weak_ptr<OutputRoute>(route)] {
                     auto owner = weak.lock();
                     auto live = held.lock();
                     if (owner && live) resume_output(owner, session, live);
                   });
}

// Reader thread: the answer to a catch-up's Attach, before anything after it.
void on_resumed(ClientShared& shared, const protocol::UuidBytes& session, const OutputRoutePtr& route,
                std::uint32_t id, const ReplyFrame& reply) {
  // The connection ended: what becomes of its sessions is for the holders
  // of the connection to say (a remote node may still hold them).
  if (is_stream_end(reply)) return;
  if (decode_reply<protocol::Attached>(reply)) {
    // on_attached has set the offsets and told the page already.
    route->state.with([&](OutputRoute::State& s) {
      if (s.flow != OutputRoute::Flow::resuming || s.attach_id != id) return;
      s.flow = OutputRoute::Flow::live;
      s.told_waiting = false;
    });
    return;
  }
  // "nosession": it ended while detached. Any other failure leaves no way
  // to go on either: the binding ends, as it would with its session, and
  // the page hears both events a live end gives.
  shared.remove_route(session, route.get());
  shared.emit_session_end(uuid_text(session), kUnknownExitCode);
}

// The flow clock: the catch-up of `id` had no answer in time. The page
// hears so once, and it is asked for again; a late answer to this one
// changes nothing (on_attached, on_resumed).
void on_catch_up_timeout(const std::shared_ptr<ClientShared>& shared, const protocol::UuidBytes& session,
                         const OutputRoutePtr& route, std::uint32_t id,
                         const std::shared_ptr<PendingReply>& pending) {
  bool tell = false;
  bool again = route->state.with([&](OutputRoute::State& s) {
    if (s.flow != OutputRoute::Flow::resuming || s.attach_id != id) return false;
    shared->forget_request(id, pending);
    s.flow = OutputRoute::Flow::paused;
    tell = !std::exchange(s.told_waiting, true);
    return true;
  });
  if (!again) return;
  if (tell) route->channel->send_json(waiting_notice(shared->request_timeout));
  resume_output(shared, session, route);
}

}  // namespace

std::string attached_notice(const protocol::Attached& attached, bool resumed) {
  AttachedNotice notice{attached.fromOffset, attached.toOffset, attached.droppedBytes, attached.reset, resumed};
  return "{\"attached\":" + json::write(notice) + "}";
}

std::string waiting_notice(std::chrono::milliseconds waited) {
  return "{\"waiting\":" + json::write(WaitingNotice{static_cast<std::uint64_t>(waited.count())}) + "}";
}

std::string input_refused_notice(std::uint64_t bytes) {
  return "{\"inputRefused\":" + json::write(InputRefusedNotice{bytes}) + "}";
}

// The Detach and a catch-up's Attach leave in the order of the flow's
// changes, so each is sent while the route's state is held: a catch-up
// decided on another thread the moment a pause was made must never reach
// the daemon before that pause's Detach, or the session stays detached.
void forward_output(ClientShared& shared, const protocol::UuidBytes& session, const OutputRoutePtr& route,
                    std::span<const std::uint8_t> bytes) {
  bool refused = route->state.with([&](OutputRoute::State& s) {
    // What arrives while paused was on its way before the Detach: the ring
    // gives it back on the catch-up.
    if (s.flow != OutputRoute::Flow::live) return false;
    const bool behind = route->credit && route->credit->add_sent(bytes.size());
    if (!route->channel->send(bytes)) {
      // None of it reached the page: the offset stays before it, and the
      // catch-up replays it once the page's queue has room.
      if (route->credit) route->credit->take_back(bytes.size());
      s.refused = true;
      pause(shared, session, s);
      return true;
    }
    s.forwarded += bytes.size();
    if (!behind) return false;
    s.refused = false;
    pause(shared, session, s);
    return false;
  });
  if (refused) schedule_catch_up(shared, session, route, FlowClock::Clock::now() + kRoomPoll);
}

void on_attached(ClientShared& shared, const protocol::Attached& attached) {
  auto session = parse_uuid(attached.uuid);
  if (!session) return;
  OutputRoutePtr route = shared.route(*session);
  if (!route) return;
  // Id 0 answers no request: the daemon's word that this connection fell
  // behind by more than the ring holds, and where its output goes on. The
  // page takes it as it takes a catch-up's gap. Not live, the output it
  // speaks of is dropped anyway and the catch-up's own answer counts.
  const bool gap = attached.id == 0;
  std::optional<bool> resumed = route->state.with([&](OutputRoute::State& s) -> std::optional<bool> {
    if (gap && s.flow != OutputRoute::Flow::live) return std::nullopt;
    // An earlier catch-up's late answer: its replay is dropped like any
    // output while not live, and the current one's follows.
    if (s.flow == OutputRoute::Flow::paused) return std::nullopt;
    if (s.flow == OutputRoute::Flow::resuming && s.attach_id != attached.id) return std::nullopt;
    s.base = attached.fromOffset;
    s.forwarded = 0;
    return gap || s.flow == OutputRoute::Flow::resuming;
  });
  if (resumed) route->channel->send_json(attached_notice(attached, *resumed));
}

void request_catch_up(const std::shared_ptr<ClientShared>& shared, const protocol::UuidBytes& session,
                      const OutputRoutePtr& route) {
  schedule_catch_up(*shared, session, route, FlowClock::Clock::now());
}

void resume_output(const std::shared_ptr<ClientShared>& shared, const protocol::UuidBytes& session,
                   const OutputRoutePtr& route) {
  auto pending = std::make_shared<PendingReply>();
  std::optional<std::uint32_t> sent;
  bool look_again = false;
  route->state.with([&](OutputRoute::State& s) {
    if (s.flow != OutputRoute::Flow::paused) return;
    // The page's report at the low mark asks again.
    if (route->credit && !route->credit->caught_up()) return;
    if (s.refused && !route->channel->has_room(kCatchUpRoom)) {
      look_again = true;
      return;
    }
    const std::string uuid = uuid_text(session);
    protocol::Attach attach;
    attach.id = shared->next_request_id();
    attach.uuid = uuid;
    attach.sinceOffset = static_cast<std::int64_t>(s.base + s.forwarded);
    attach.cols = s.cols;
    attach.rows = s.rows;
    std::vector<ClientFrame> frames;
    if (s.held_role) {
      // The claim's WriterChanged tells who writes from here on.
      shared->set_writer(session, std::nullopt);
      frames.push_back(role_frame<protocol::ReleaseWrite>(*shared, FrameTag::ReleaseWrite, "releaseWrite", uuid));
    }
    frames.push_back(json_frame(FrameTag::Attach, attach));
    const std::uint32_t id = attach.id;
    pending->on_reply = [weak = std::weak_ptr<ClientShared>(shared), session, held = std::weak_ptr<OutputRoute>(route),
                         id](ReplyFrame reply) {
      auto owner = weak.lock();
      auto live = held.lock();
      if (owner && live) on_resumed(*owner, session, live, id, reply);
    };
    if (!shared->await_request(id, pending) || !shared->send_all(std::move(frames))) {
      // The connection has stopped: nothing will answer.
      shared->forget_request(id, pending);
      return;
    }
    s.flow = OutputRoute::Flow::resuming;
    s.attach_id = id;
    sent = id;
  });
  if (look_again) schedule_catch_up(*shared, session, route, FlowClock::Clock::now() + kRoomPoll);
  if (!sent || !shared->clock) return;
  shared->clock->at(route.get(), kTimeoutSlot, FlowClock::Clock::now() + shared->request_timeout,
                    [weak = std::weak_ptr<ClientShared>(shared), session, held = std::weak_ptr<OutputRoute>(route),
                     id = *sent, pending] {
                      auto owner = weak.lock();
                      auto live = held.lock();
                      if (owner && live) on_catch_up_timeout(owner, session, live, id, pending);
                    });
}

}  // namespace quarn::client
