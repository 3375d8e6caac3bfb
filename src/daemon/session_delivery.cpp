#include "daemon/session_delivery.h"

#include <algorithm>
#include <span>

#include "daemon/replies.h"
#include "daemon/uuid_parse.h"
#include "protocol/json_frame.h"
#include "protocol/session_replies.h"

namespace quarn::daemon {

namespace {

using protocol::FrameTag;
using Pace = ClientSink::Pace;

// The most replayed bytes one Scrollback frame carries beside the UUID.
constexpr std::size_t kScrollbackPart = protocol::MAX_PAYLOAD - sizeof(UuidBytes);
// The most output one catch-up frame carries: enough that a sink far
// behind costs few frames, small enough that the ring lock it is copied
// under is soon free again for the reader.
constexpr std::size_t kCatchUpPart = 64u << 10;

std::vector<ClientSink>::iterator find_sink(std::vector<ClientSink>& sinks, std::uint64_t sink_id) {
  return std::find_if(sinks.begin(), sinks.end(), [&](const ClientSink& s) { return s.sink_id == sink_id; });
}

// Until it has caught up, the sink's connection sends it more each time it
// has room, on its writer thread. Called under the sinks lock.
void watch_room(Session& session, const ClientSink& sink);

enum class Step { sent, full, done };

// One frame of what `sink` has still to get, in its order: the replay, word
// of a gap the ring no longer holds, the ring's output, the events that
// waited. Live again once nothing is left. Under the ring and sinks locks.
Step catch_up_step(Session& session, const OutputRing& ring, std::vector<ClientSink>& sinks,
                   std::vector<ClientSink>::iterator it) {
  ClientSink& sink = *it;
  auto outcome = [&](QueueResult result) {
    if (result == QueueResult::queued) return Step::sent;
    if (result == QueueResult::closed) {
      sinks.erase(it);
      return Step::done;
    }
    return Step::full;
  };
  if (sink.replay_sent < sink.replay.size()) {
    auto part = std::span<const std::uint8_t>(sink.replay)
                    .subspan(sink.replay_sent, std::min(sink.replay.size() - sink.replay_sent, kScrollbackPart));
    Step step = outcome(sink.output->send_output(session_data_frame(FrameTag::Scrollback, session.uuid, part)));
    if (step != Step::sent) return step;
    sink.replay_sent += part.size();
    if (sink.replay_sent == sink.replay.size()) {
      sink.replay = {};
      sink.replay_sent = 0;
    }
    return step;
  }
  if (sink.next < ring.start_offset()) {
    const std::uint64_t start = ring.start_offset();
    protocol::Attached gap{0, uuid_text(session.uuid), session.shell_pid, start, start, *session.epoch, false,
                           start - sink.next};
    Step step = outcome(sink.output->send_output(protocol::OutFrame(protocol::encode_attached_frame(gap))));
    if (step == Step::sent) sink.next = start;
    return step;
  }
  if (sink.next < ring.total_written()) {
    RingSlice slice = ring_read_range(ring, sink.next, kCatchUpPart);
    Step step = outcome(sink.output->send_output(session_data_frame(FrameTag::PtyOutput, session.uuid, slice.bytes)));
    if (step == Step::sent) sink.next = slice.to_offset;
    return step;
  }
  for (auto* event : {&sink.writer_event, &sink.exit_event}) {
    if (!*event) continue;
    Step step = outcome(sink.output->send(**event));
    if (step == Step::sent) event->reset();
    return step;
  }
  sink.pace = Pace::live;
  return Step::done;
}

// The writer thread of the sink's connection: sends what it has still to
// get, as far as the connection has room. True while more is left.
bool catch_up(Session& session, std::uint64_t sink_id) {
  for (;;) {
    // The locks go between frames, so the reader never waits long.
    Step step = session.ring.with([&](OutputRing& ring) {
      return session.sinks.with([&](std::vector<ClientSink>& sinks) {
        auto it = find_sink(sinks, sink_id);
        if (it == sinks.end() || it->pace != Pace::behind) return Step::done;
        return catch_up_step(session, ring, sinks, it);
      });
    });
    if (step != Step::sent) return step == Step::full;
  }
}

void watch_room(Session& session, const ClientSink& sink) {
  // The fill keeps the session while the sink is behind, also past its
  // end, so what it has still to get (its Exited too) reaches it.
  sink.output->when_room(&session, [held = session.shared_from_this(), id = sink.sink_id] {
    return catch_up(*held, id);
  });
}

}  // namespace

void add_sink(Session& session, const ConnectionContext& ctx) {
  session.ring.with([&](OutputRing& ring) {
    session.sinks.with([&](std::vector<ClientSink>& sinks) {
      if (find_sink(sinks, ctx.sink_id) != sinks.end()) return;
      ClientSink sink;
      sink.output = ctx.output;
      sink.sink_id = ctx.sink_id;
      sink.next = ring.total_written();
      sinks.push_back(std::move(sink));
    });
  });
}

void remove_sinks_of(Session& session, std::uint64_t sink_id) {
  std::vector<ClientSink> removed;
  session.sinks.with([&](std::vector<ClientSink>& sinks) {
    auto it = std::stable_partition(sinks.begin(), sinks.end(),
                                    [&](const ClientSink& s) { return s.sink_id != sink_id; });
    for (auto moved = it; moved != sinks.end(); ++moved) removed.push_back(std::move(*moved));
    sinks.erase(it, sinks.end());
  });
  for (const auto& sink : removed) sink.output->forget_room(&session);
}

void deliver_output(Session& session, const std::shared_ptr<const FrameRun>& run, std::uint64_t from,
                    std::uint64_t to) {
  if (!run || run->frames() == 0) return;
  session.sinks.with([&](std::vector<ClientSink>& sinks) {
    std::erase_if(sinks, [&](ClientSink& sink) {
      if (sink.pace != Pace::live) return false;
      if (sink.next != from) {
        // It missed output somehow: it catches up from where it stands.
        sink.pace = Pace::behind;
        watch_room(session, sink);
        return false;
      }
      switch (sink.output->send_output(run)) {
        case QueueResult::queued:
          sink.next = to;
          return false;
        case QueueResult::closed:
          return true;
        case QueueResult::full:
          sink.pace = Pace::behind;
          watch_room(session, sink);
          return false;
      }
      return false;
    });
  });
}

void broadcast_event(Session& session, const protocol::OutFrame& frame, SessionEvent kind) {
  session.sinks.with([&](std::vector<ClientSink>& sinks) {
    std::erase_if(sinks, [&](ClientSink& sink) {
      // An Exited after every byte before it; who writes may be told at once.
      const bool after_output = kind == SessionEvent::exit && sink.pace != Pace::live;
      if (!after_output) {
        QueueResult result = sink.output->send(frame);
        if (result == QueueResult::queued) return false;
        if (result == QueueResult::closed) return true;
      }
      (kind == SessionEvent::writer ? sink.writer_event : sink.exit_event) = frame;
      if (sink.pace == Pace::live) {
        sink.pace = Pace::behind;
        watch_room(session, sink);
      }
      return false;
    });
  });
}

void hold_sink(Session& session, const ConnectionContext& ctx, std::uint64_t to, std::vector<std::uint8_t> replay) {
  session.sinks.with([&](std::vector<ClientSink>& sinks) {
    auto it = find_sink(sinks, ctx.sink_id);
    if (it == sinks.end()) {
      sinks.push_back(ClientSink{ctx.output, ctx.sink_id});
      it = std::prev(sinks.end());
    }
    it->pace = Pace::held;
    it->next = to;
    it->replay = std::move(replay);
    it->replay_sent = 0;
  });
}

void release_sink(Session& session, std::uint64_t sink_id) {
  bool held = session.sinks.with([&](std::vector<ClientSink>& sinks) {
    auto it = find_sink(sinks, sink_id);
    if (it == sinks.end() || it->pace != Pace::held) return false;
    it->pace = Pace::behind;
    watch_room(session, *it);
    return true;
  });
  // Most often there is room: the replay goes at once from this thread,
  // and the writer thread sends what does not fit.
  if (held) (void)catch_up(session, sink_id);
}

}  // namespace quarn::daemon
