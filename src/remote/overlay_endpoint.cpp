/*
 * Turns the endpoint's posted, asynchronous work into blocking calls. A Link and the endpoint core
 * share a ConnectionCore: reads and writes wait on its condition variables, move bytes through its
 * buffers under its mutex, then post a request to the endpoint. Dialling and accepting wait in the
 * same way and wrap the connection they get in a Link, whose destruction closes it.
 */
#include "remote/overlay_endpoint.h"

#include "remote/endpoint_core.h"

namespace quarn::remote {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

const char* path_kind_text(PathKind kind) {
  switch (kind) {
    case PathKind::relay: return "relay";
    case PathKind::direct: return "direct";
    case PathKind::mixed: return "mixed";
  }
  // Reached only by a value outside the enumerators; without a default case the compiler can still
  // warn about one left out.
  return "relay";
}

Link::~Link() { close(); }

protocol::IoResult<std::size_t> Link::read_some(std::span<std::uint8_t> buffer) {
  auto& c = *core_;
  std::unique_lock lock(c.mutex);
  c.reader_waiting = true;
  c.readable.wait(lock, [&] {
    return c.received_pos < c.received.size() || c.received_fin ||
           c.state == ConnectionCore::State::closed;
  });
  c.reader_waiting = false;
  std::size_t available = c.received.size() - c.received_pos;
  // Buffered bytes are delivered before any end or error is reported, even on a closed connection.
  if (available == 0) {
    // A finished stream reads as a plain end even if a close reason was recorded too.
    if (c.received_fin || c.close_reason.empty()) return std::size_t{0};
    return protocol::io_fail(protocol::IoErrorKind::other, "connection lost: " + c.close_reason);
  }
  std::size_t n = std::min(available, buffer.size());
  std::copy_n(c.received.begin() + static_cast<std::ptrdiff_t>(c.received_pos), n, buffer.begin());
  c.received_pos += n;
  c.consumed += n;
  // The flag is set under the lock, so further reads post nothing more until it is cleared.
  bool post = !c.extend_posted && c.state != ConnectionCore::State::closed;
  if (post) c.extend_posted = true;
  lock.unlock();
  if (post) c.endpoint->post_extend(core_);
  return n;
}

protocol::IoStatus Link::write_all(std::span<const std::uint8_t> bytes) {
  auto& c = *core_;
  while (!bytes.empty()) {
    std::unique_lock lock(c.mutex);
    c.writer_waiting = true;
    c.writable.wait(lock, [&] {
      // Room is tested before the chunk is added, so unacknowledged bytes can pass kSendBuffer by
      // almost one chunk: one byte below the limit still lets 65,536 in.
      return c.state == ConnectionCore::State::closed || c.write_end - c.acked_offset < kSendBuffer;
    });
    c.writer_waiting = false;
    if (c.state == ConnectionCore::State::closed)
      return protocol::io_fail(protocol::IoErrorKind::other,
                               "connection lost: " + (c.close_reason.empty() ? std::string("closed by the peer")
                                                                             : c.close_reason));
    // A write of 150,000 bytes goes as 65,536, 65,536 and 18,928, waiting for room before each.
    std::size_t n = std::min(bytes.size(), kChunk);
    // Filling spare capacity never moves bytes the I/O thread may be reading.
    if (!c.chunks.empty() &&
        c.chunks.back().data.capacity() - c.chunks.back().data.size() >= n) {
      auto& back = c.chunks.back().data;
      back.insert(back.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
      SendChunk chunk;
      // Chunks cover the stream without gaps: each starts where the last ended, and write_end
      // grows by exactly what was added.
      chunk.start = c.write_end;
      if (!c.spare_chunks.empty() && c.spare_chunks.back().capacity() >= n) {
        chunk.data = std::move(c.spare_chunks.back());
        c.spare_chunks.pop_back();
      } else {
        // The minimum lets small writes share a chunk: after 100 bytes at least 16,284 more fit
        // without reallocation.
        chunk.data.reserve(std::max(n, std::size_t{16 * 1024}));
      }
      chunk.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      c.chunks.push_back(std::move(chunk));
    }
    c.write_end += n;
    bytes = bytes.subspan(n);
    bool post = !c.flush_posted;
    c.flush_posted = true;
    lock.unlock();
    if (post) c.endpoint->post_flush(core_);
  }
  // Success means the bytes are queued, not that the peer has acknowledged them.
  return {};
}

void Link::close() {
  if (!closed()) core_->endpoint->close_connection(core_, "closed", true);
}

bool Link::closed() const {
  std::lock_guard lock(core_->mutex);
  return core_->state == ConnectionCore::State::closed;
}

void Link::on_closed(std::function<void()> callback) {
  {
    // Checking the state and storing the callback under one lock keeps a close from slipping
    // between them and leaving the callback unrun.
    std::lock_guard lock(core_->mutex);
    if (core_->state != ConnectionCore::State::closed) {
      core_->on_closed.push_back(std::move(callback));
      return;
    }
  }
  // Run with the mutex released, so the callback may call methods that take it, such as closed().
  callback();
}

void Link::close_after(std::chrono::milliseconds limit) {
  std::uint64_t number;
  {
    std::lock_guard lock(core_->mutex);
    // Each deadline carries its own number. If 4 was posted and this makes 5, the earlier timer
    // can be told from the current one.
    number = ++core_->deadline_number;
    core_->deadline_armed = true;
    core_->deadline_fired = false;
  }
  core_->endpoint->post_deadline(core_, number, limit);
}

bool Link::cancel_deadline() {
  std::lock_guard lock(core_->mutex);
  // Moving the number on makes a timer already posted stale. deadline_fired is left alone, so
  // asking again gives the same answer until close_after resets it.
  ++core_->deadline_number;
  core_->deadline_armed = false;
  return core_->deadline_fired;
}

PathInfo Link::path_info() const { return path_info_of(*core_); }

const EndpointId& Link::peer() const { return core_->peer; }

Result<std::shared_ptr<Endpoint>> Endpoint::bind(const DeviceKey& key, const EndpointOptions& options) {
  auto core = std::make_shared<EndpointCore>(key, options);
  QUARN_TRY(core->start());
  return std::shared_ptr<Endpoint>(new Endpoint(std::move(core)));
}

// After an explicit stop() this stops the core a second time, so the core's stop must bear
// repeating.
Endpoint::~Endpoint() { core_->stop(); }

void Endpoint::stop() { core_->stop(); }

const EndpointId& Endpoint::id() const { return core_->key.public_key(); }

Result<std::shared_ptr<Link>, DialError> Endpoint::dial(const EndpointId& peer,
                                                       std::chrono::milliseconds limit,
                                                       std::string_view alpn) {
  return dial_pinned(peer, peer, limit, alpn);
}

Result<std::shared_ptr<Link>, DialError> Endpoint::dial_pinned(const EndpointId& route,
                                                              const EndpointId& pin,
                                                              std::chrono::milliseconds limit,
                                                              std::string_view alpn) {
  auto c = core_->dial(route, pin, alpn);
  std::unique_lock lock(c->mutex);
  // False only when the connection is still undecided at the limit; a refusal or loss ends the
  // wait early.
  bool settled = c->changed.wait_for(lock, limit, [&] { return c->state != ConnectionCore::State::connecting; });
  if (!settled) {
    lock.unlock();
    core_->close_connection(c, "dial timed out", false);
    return fail(DialError{DialFailure::retryable, "remote dial timed out"});
  }
  if (c->state == ConnectionCore::State::closed) {
    // A close that recorded no failure counts as retryable.
    DialError error = c->failure.value_or(DialError{DialFailure::retryable, "connection closed"});
    return fail(std::move(error));
  }
  lock.unlock();
  return std::shared_ptr<Link>(new Link(std::move(c)));
}

void Endpoint::set_admission(std::function<bool(const EndpointId&)> admit) {
  std::lock_guard lock(core_->accept_mutex);
  core_->admit = std::move(admit);
}

std::shared_ptr<Link> Endpoint::accept(std::chrono::milliseconds limit) {
  std::unique_lock lock(core_->accept_mutex);
  // The predicate is tested under the lock, so the queue has an entry when front() is taken, even
  // after a spurious wakeup.
  if (!core_->accept_ready.wait_for(lock, limit, [&] { return !core_->accepted.empty(); })) return nullptr;
  auto c = std::move(core_->accepted.front());
  core_->accepted.pop_front();
  return std::shared_ptr<Link>(new Link(std::move(c)));
}

bool Endpoint::relay_online() const { return core_->relay_online(); }

std::optional<std::string> Endpoint::observed_address() const {
  std::lock_guard lock(core_->observed_mutex);
  return core_->observed;
}

}  // namespace quarn::remote
