#pragma once
// The relay: endpoints log in over TLS with a signature bound to the TLS
// channel, then hand it packets for other logged-in endpoints, which it
// forwards through a bounded queue per receiver, all of them bounded
// together too (a full queue drops, as a network would). A connection must log in within a few seconds; the
// connections of one source and of all are bounded, so silent ones cannot
// take the relay's descriptors. An endpoint silent for longer than the idle
// limit is dropped. A UDP datagram carrying an endpoint's token is answered,
// over TLS, with the address it came from, so endpoints learn their public
// address for direct paths. Every connection is served by a small pool of
// threads, whatever their number.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace quarn::relay {

struct RelayOptions {
  std::string host = "0.0.0.0";
  std::uint16_t port = 0;  // 0: any free port; UDP takes the same number
  std::chrono::milliseconds idle_limit{30'000};
  // What the queues of packets for receivers hold in all.
  std::size_t queue_limit = 64 * 1024 * 1024;
  std::string cert_path, key_path;  // empty: a fresh self-signed certificate
};

// Binds, calls `ready` with the bound port, then serves until the process
// ends. Fails when it cannot bind.
Status run_relay(const RelayOptions& options, void (*ready)(std::uint16_t port));

}  // namespace quarn::relay
