#pragma once
// The local socket split into the two blocking halves a DaemonClient takes.
// A read and a write may block at once on two threads. Releasing the write
// half (the client has gone) ends the connection in both directions, so the
// daemon sees it leave and the reader thread wakes and ends.

#include <memory>

#include "platform/local_socket.h"
#include "protocol/byte_stream.h"

namespace quarn::client {

struct StreamHalves {
  std::unique_ptr<protocol::InputStream> reader;
  std::unique_ptr<protocol::OutputStream> writer;
};

StreamHalves split_local_stream(platform::LocalStream stream);

}  // namespace quarn::client
