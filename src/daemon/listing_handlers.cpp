#include "daemon/dispatch.h"

#include "daemon/listing/session_listing.h"
#include "daemon/replies.h"
#include "daemon/uuid_parse.h"
#include "protocol/json_frame.h"
#include "protocol/reply_path.h"
#include "protocol/session_requests.h"

namespace quarn::daemon {
namespace {

SessionSnapshot snapshot_of(const UuidBytes& uuid, Session& session) {
  SessionSnapshot s;
  s.uuid = uuid_text(uuid);
  s.kind = session.kind;
  s.cwd = session.cwd;
  s.exec_cmd = session.exec_cmd;
  s.quarn_id = session.quarn_id;
  s.wing_id = session.wing_id;
  s.shell_pid = session.shell_pid;
  s.spawned_at = session.spawned_at;
  s.alive = session.is_alive();
  s.total_written = session.ring.with([](OutputRing& ring) { return ring.total_written(); });
  return s;
}

}  // namespace

// List and PeersStatus are never refused: a body that does not read gets id 0.
template <>
Flow handle<protocol::FrameTag::List>(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  const std::uint32_t id = op_only_id(frame);
  // The registry's lock is held only while its entries are copied; the
  // statistics are gathered after it is released.
  std::vector<SessionSnapshot> sessions;
  for (auto& [uuid, session] : server.registry->snapshot()) sessions.push_back(snapshot_of(uuid, *session));
  protocol::send_list_reply(ctx.sender, list_reply(id, sessions));
  return Flow::next;
}

// The local daemon pairs with nobody, so its peer list is empty; a node
// installs the list of its overlay connections.
template <>
Flow handle<protocol::FrameTag::PeersStatus>(const protocol::Frame& frame, const ConnectionContext& ctx,
                                             ServerState& server) {
  protocol::PeersStatusReply reply{op_only_id(frame), {}};
  if (server.peers_status) reply.peers = server.peers_status();
  protocol::send_reply(ctx.sender, reply);
  return Flow::next;
}


}  // namespace quarn::daemon
