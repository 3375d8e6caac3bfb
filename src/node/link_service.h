#pragma once
// What a node does with each overlay connection: the pairing exchange when
// the device opens with PairHello, else — for a paired device — the daemon's
// own connection handling, with the device's key as its writer identity.

#include <memory>

#include "daemon/server_state.h"
#include "node/allowlist.h"
#include "node/pair_service.h"
#include "node/peer_table.h"
#include "remote/overlay_endpoint.h"

namespace quarn::node {

struct NodeServices {
  std::shared_ptr<daemon::ServerState> server;
  PairingOffers& offers;
  Allowlist& allowlist;
  PeerTable& peers;
  remote::EndpointId node_key;
};

// Who may open a connection at all: a paired device, or any device while a
// pairing token is outstanding or remembered as used or expired (it may
// only pair then, or hear what became of its token). The endpoint's
// handshake admission bounds how many such connections start, and the
// pairing slots how many are served at once.
bool admits(NodeServices& node, const remote::EndpointId& device);

// Serves the link until it ends; logs one line per pairing or refusal, with
// device ids and never a secret.
void serve_link(const std::shared_ptr<remote::Link>& link, NodeServices& node);

}  // namespace quarn::node
