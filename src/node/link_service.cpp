#include "node/link_service.h"

#include <array>
#include <cstdio>

#include "daemon/connection.h"
#include "node/replay_input.h"
#include "pairing/link_deadline.h"
#include "protocol/error_reply.h"
#include "protocol/frame_codec.h"
#include "protocol/id_only.h"
#include "protocol/json_frame.h"
#include "remote/link_stream.h"

namespace quarn::node {
namespace {

// How long a device has to close its pairing connection.
constexpr std::chrono::milliseconds kPairingLinger{5000};

void log_line(const std::string& text) {
  std::fprintf(stderr, "quarnd: %s\n", text.c_str());
  std::fflush(stderr);
}

// Closing a connection drops what it has not yet delivered, so the node's
// last answer could be lost; the device closes once it has read it, and the
// node waits for that (or the limit) before it closes its end.
void linger(const std::shared_ptr<remote::Link>& link, protocol::InputStream& in) {
  pairing::LinkDeadline deadline(link, kPairingLinger);
  std::array<std::uint8_t, 256> rest{};
  for (;;) {
    auto got = in.read_some(rest);
    if (!got.ok() || *got == 0) return;
  }
}

}  // namespace

bool admits(NodeServices& node, const remote::EndpointId& device) {
  return node.allowlist.contains(device) || node.offers.window() != Window::closed;
}

void serve_link(const std::shared_ptr<remote::Link>& link, NodeServices& node) {
  remote::LinkReader reader(link);
  remote::LinkWriter writer(link);  // closes the link when it goes
  const remote::EndpointId device = link->peer();
  const std::string device_text = remote::endpoint_id_text(device);

  pairing::LinkDeadline deadline(link, daemon::HELLO_LIMIT);
  auto first = protocol::read_frame(reader);
  deadline.cancel();
  if (!first.ok()) return;

  if (first->tag == protocol::FrameTag::PairHello) {
    PairingDesk desk{node.offers, node.allowlist, node.node_key};
    // A device that stalls mid-way holds its link for a bounded time only.
    pairing::LinkDeadline exchange(link, kPairingLimit);
    auto paired = serve_pairing(reader, writer, desk, device);
    exchange.cancel();
    if (!paired.ok()) log_line("pairing with " + device_text + " broke off: " + paired.error());
    else log_line(*paired ? "paired device " + device_text : "refused to pair device " + device_text);
    linger(link, reader);
    return;
  }
  if (!node.allowlist.contains(device)) {
    // Let in while a token is live or remembered, it may only pair: it is
    // told so in the protocol's terms, at once, rather than left to time out.
    auto id = protocol::decode_json<protocol::IdOnly>(first->payload);
    auto refusal = protocol::encode_json_frame(protocol::FrameTag::Error,
                                               protocol::errors::device_refused(id ? id->id : 0));
    (void)protocol::write_frame(writer, refusal.tag, refusal.payload);
    log_line("refused device " + device_text + ": not paired");
    linger(link, reader);
    return;
  }
  node.peers.add(link);
  auto head = protocol::frame_head(first->tag, first->payload.size());
  protocol::Bytes replay(head.begin(), head.end());
  replay.insert(replay.end(), first->payload.begin(), first->payload.end());
  ReplayInput in(std::move(replay), reader);
  daemon::serve_connection({in, writer, [link] { link->close(); }}, *node.server, daemon::next_sink_id(), device);
}

}  // namespace quarn::node
