#pragma once
// What a client shares with its reader thread, and the two thread bodies.
// No operation here holds two of these locks at once.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "client/daemon_client.h"

namespace quarn::client {

struct PendingReply {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<ReplyFrame> slot;
};

struct ClientShared {
  explicit ClientShared(EventSinkPtr sink) : events(std::move(sink)) {}

  // Hands a reply to the request waiting for `id`; a reply nobody waits for
  // (late, or never asked for) is dropped.
  void complete_request(std::uint32_t id, ReplyFrame reply);
  ByteChannelPtr channel(const protocol::UuidBytes& session);
  std::optional<std::uint64_t> sink_id();

  const EventSinkPtr events;

  std::mutex pending_mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<PendingReply>> pending;

  std::mutex channels_mutex;
  std::map<protocol::UuidBytes, ByteChannelPtr> channels;

  std::mutex sink_id_mutex;
  std::optional<std::uint64_t> own_sink_id;
};

// Reads and routes frames until a read fails, then ends silently.
void client_reader_loop(protocol::InputStream& reader, ClientShared& shared);

// Writes queued frames until the queue is closed and drained or a write
// fails; then abandons the queue, so later sends fail.
void client_writer_loop(protocol::OutputStream& writer, protocol::BoundedQueue<ClientFrame>& queue);

}  // namespace quarn::client
