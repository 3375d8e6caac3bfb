#pragma once
// What every handler is given for its connection: the way to queue frames to
// it, the daemon epoch, its sink id and, on transports that authenticate the
// peer, the identity that holds a session's write role.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/connection_output.h"
#include "protocol/out_frame.h"

namespace quarn::daemon {

// The 32-byte key of the device behind a connection. Local socket connections
// carry none.
using WriterIdentity = std::array<std::uint8_t, 32>;

struct ConnectionContext {
  std::shared_ptr<ConnectionOutput> output;
  protocol::FrameSender sender;  // the same output, for the reply senders
  std::shared_ptr<const std::string> epoch;
  std::uint64_t sink_id = 0;
  std::optional<WriterIdentity> identity;

  QueueResult send(protocol::OutFrame frame) const { return output->send(std::move(frame)); }
};

}  // namespace quarn::daemon
