/*
 * Opens a daemon connection on two detached threads and gives callers requests they can wait for
 * with a time limit. A request registers a reply slot in ClientShared, queues its frame for the
 * writer, and SentRequest::wait blocks until the reader fills the slot or the time runs out. The
 * threads own their streams and the shared state jointly and hold no reference to the client, so
 * they may outlive it. Destroying the client closes the queue and runs the shutdown signal,
 * without waiting for either thread.
 */
#include "client/daemon_client.h"

#include "client/client_shared.h"
#include "client/reply_decode.h"
#include "platform/main_thread.h"
#include "platform/thread.h"
#include "protocol/frame_codec.h"

namespace quarn::client {

Result<std::shared_ptr<DaemonClient>> DaemonClient::create(std::unique_ptr<protocol::InputStream> reader,
                                                           std::unique_ptr<protocol::OutputStream> writer,
                                                           EventSinkPtr events, ClientOptions options) {
  // Unbounded, so a sender never waits and nothing is lost while the writer
  // lives.
  auto queue = std::make_shared<protocol::BoundedQueue<ClientFrame>>(protocol::kUnbounded);
  auto clock = FlowClock::start("daemon client flow (detached)");
  if (!clock) return fail(clock.error());
  auto shared = std::make_shared<ClientShared>(std::move(events), queue, std::move(*clock), options.request_timeout);

  // The stream moves into a shared_ptr because a lambda that captured a unique_ptr could not be
  // copied. It is released with the thread's body.
  auto writer_thread = platform::start_thread(
      "", "daemon client writer",
      [queue, shared, out = std::shared_ptr<protocol::OutputStream>(std::move(writer))] {
        client_writer_loop(*out, *queue, *shared);
      });
  if (!writer_thread) return fail(writer_thread.error());
  writer_thread->detach();

  auto reader_thread = platform::start_thread(
      "", "daemon client reader",
      [shared, in = std::shared_ptr<protocol::InputStream>(std::move(reader))] {
        client_reader_loop(*in, *shared);
      });
  if (!reader_thread) {
    // The writer is already running and detached; closing the queue is what makes it end and
    // release its stream.
    queue->close();
    return fail(reader_thread.error());
  }
  reader_thread->detach();

  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<DaemonClient>(new DaemonClient(std::move(shared), std::move(queue), options));
}

DaemonClient::DaemonClient(std::shared_ptr<ClientShared> shared,
                           std::shared_ptr<protocol::BoundedQueue<ClientFrame>> queue, ClientOptions options)
    : shared_(std::move(shared)), queue_(std::move(queue)), options_(options) {}

DaemonClient::~DaemonClient() {
  // The writer drains what is queued, then ends and lets the stream go.
  queue_->close();
  close_connection();
}

std::uint32_t DaemonClient::next_request_id() { return shared_->next_request_id(); }

Status DaemonClient::send_frame(ClientFrame frame) {
  // Checked first so that the caller gets the reason the stream ended. The stream can still end
  // right after this; a request is then answered by reader_ended, as its slot is already
  // registered.
  if (shared_->ended()) return fail(shared_->end_text());
  // Refused here rather than by the writer, which would stop at it and
  // fail every later request of a sound connection.
  if (frame.payload.size() > protocol::MAX_PAYLOAD) return fail(protocol::kFrameTooLarge);
  if (!shared_->send(std::move(frame))) return fail(kWriterStopped);
  return {};
}

Result<ReplyFrame> DaemonClient::request(std::uint32_t id, protocol::FrameTag tag,
                                         std::span<const std::uint8_t> payload) {
  // The payload is copied because the queued frame may outlive the caller's span.
  QUARN_TRY_ASSIGN(auto sent, send_request(id, tag, protocol::Bytes(payload.begin(), payload.end())));
  return sent.wait();
}

Result<SentRequest> DaemonClient::send_request(std::uint32_t id, protocol::FrameTag tag, protocol::Bytes payload) {
  auto pending = std::make_shared<PendingReply>();
  // Registered before the frame is queued: the reply may arrive before send_frame returns, and
  // without a slot it would be dropped.
  if (!shared_->await_request(id, pending)) return fail(shared_->end_text());
  if (auto sent = send_frame(ClientFrame{tag, std::move(payload)}); !sent) {
    // The frame never left, so no reply will come to clear the slot.
    shared_->forget_request(id, pending);
    return fail(std::move(sent).error());
  }
  return SentRequest(shared_, id, std::move(pending), options_.request_timeout);
}

SentRequest::SentRequest(std::shared_ptr<ClientShared> shared, std::uint32_t id,
                         std::shared_ptr<PendingReply> pending, std::chrono::milliseconds timeout)
    : shared_(std::move(shared)), id_(id), pending_(std::move(pending)), timeout_(timeout) {}

SentRequest::~SentRequest() {
  // Empty after wait or a move, so only a request that nobody waited for is withdrawn here.
  if (pending_) shared_->forget_request(id_, pending_);
}

Result<ReplyFrame> SentRequest::wait() {
  platform::assert_off_main_thread();
  if (!pending_) return fail(kRequestTimedOut);
  // Taking the slot marks the request as waited for; a second wait stops at the check above.
  auto pending = std::move(pending_);
  // Counted from this call, not from the sending. A reply that came earlier is returned at once,
  // since the slot is checked before any waiting.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  {
    std::unique_lock lock(pending->mutex);
    if (pending->filled.wait_until(lock, deadline, [&] { return pending->slot.has_value(); })) {
      // answer_of may take ClientShared's request lock while the slot's mutex is held. This cannot
      // deadlock as long as fill_reply is called only after that lock has been released, as both
      // of its callers do.
      return answer_of(std::move(*pending->slot));
    }
  }
  // From here on a late reply finds no slot and is dropped.
  shared_->forget_request(id_, pending);
  // The reader may have filled the slot between the wait and the removal.
  std::lock_guard lock(pending->mutex);
  if (pending->slot) return answer_of(std::move(*pending->slot));
  return fail(kRequestTimedOut);
}

Result<ReplyFrame> SentRequest::answer_of(ReplyFrame reply) const {
  if (is_stream_end(reply)) return fail(shared_->end_text());
  return reply;
}

Status DaemonClient::expect_ack(const ReplyFrame& reply) {
  // A reply that cannot be read as an Ack fails with the decoder's own error; kNacked means an Ack
  // whose ok is false.
  QUARN_TRY_ASSIGN(auto ack, decode_reply<protocol::Ack>(reply));
  if (!ack.ok) return fail(kNacked);
  return {};
}

void DaemonClient::add_output_channel(const protocol::UuidBytes& session, ByteChannelPtr channel,
                                      std::shared_ptr<OutputCredit> credit, std::uint16_t cols, std::uint16_t rows) {
  auto route = std::make_shared<OutputRoute>(std::move(channel), credit);
  // Set before set_route makes the route visible to the reader, so the first output routed to it
  // already finds the size.
  route->state.with([&](OutputRoute::State& s) {
    s.cols = cols;
    s.rows = rows;
  });
  if (credit) {
    // The report comes on the window's main thread: the catch-up is only
    // asked for there, and made on the connection's flow clock.
    credit->on_caught_up([weak = std::weak_ptr<ClientShared>(shared_), session,
                          held = std::weak_ptr<OutputRoute>(route)] {
      // Held weakly because the credit keeps this callback and the route is given the credit:
      // strong references could keep them all alive. If the connection or the route has gone, the
      // report is ignored.
      auto shared = weak.lock();
      auto live = held.lock();
      if (shared && live) request_catch_up(shared, session, live);
    });
  }
  // The route it replaces is let go here, outside the map's lock.
  shared_->set_route(session, std::move(route));
}

void DaemonClient::remove_output_channel(const protocol::UuidBytes& session) {
  shared_->remove_channel(session);
}

std::optional<std::uint32_t> DaemonClient::daemon_pid() const {
  // Each of these getters locks and copies one value, so two calls in a row may fall on either
  // side of a change.
  return facts_.with([](const DaemonFacts& facts) { return facts.pid; });
}

std::optional<std::string> DaemonClient::daemon_version() const {
  return facts_.with([](const DaemonFacts& facts) { return facts.version; });
}

std::optional<std::string> DaemonClient::daemon_epoch() const {
  return facts_.with([](const DaemonFacts& facts) { return facts.epoch; });
}

std::optional<protocol::SystemInfo> DaemonClient::system_info() const {
  return facts_.with([](const DaemonFacts& facts) { return facts.system; });
}

std::optional<std::uint64_t> DaemonClient::own_sink_id() const { return shared_->sink_id(); }

void DaemonClient::set_shutdown_signal(std::function<void()> signal) {
  // Swapped under the lock but called after it, so the signal may itself call back into the
  // client.
  auto earlier = shutdown_signal_.with([&](std::function<void()>& held) { return std::exchange(held, std::move(signal)); });
  if (earlier) earlier();
}

void DaemonClient::set_closed_flag(std::shared_ptr<std::atomic<bool>> flag) {
  closed_flag_.with([&](std::shared_ptr<std::atomic<bool>>& held) { held = std::move(flag); });
}

void DaemonClient::close_connection() {
  // Emptied as it is taken, so closing twice, or closing and then destroying the client, runs the
  // signal once.
  auto signal = shutdown_signal_.with([](std::function<void()>& held) { return std::exchange(held, nullptr); });
  if (signal) signal();
}

bool DaemonClient::is_closed() const {
  // Without a flag the answer is false, even when the stream has ended; connection_ended tells
  // that.
  return closed_flag_.with([](const std::shared_ptr<std::atomic<bool>>& flag) { return flag && flag->load(); });
}

bool DaemonClient::connection_ended() const { return shared_->ended(); }

void DaemonClient::on_connection_end(std::function<void()> callback) { shared_->on_end(std::move(callback)); }

void DaemonClient::end_sessions_with_daemon() {
  const std::optional<std::string> epoch = daemon_epoch();
  // Taking the channels empties the map, so a repeated call tells the page nothing new, and a
  // session whose exit was already routed is not reported as lost.
  for (const auto& session : shared_->take_channels()) shared_->emit_session_lost(uuid_text(session), epoch);
}

}  // namespace quarn::client
