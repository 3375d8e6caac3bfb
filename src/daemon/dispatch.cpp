#include "daemon/dispatch.h"

#include <array>

#include "daemon/replies.h"
#include "daemon/service_handlers.h"
#include "daemon/service_handlers.h"
#include "daemon/session_handlers.h"
#include "protocol/json_frame.h"
#include "protocol/session_requests.h"

namespace quarn::daemon {

namespace {

using protocol::FrameTag;

Flow reserved_for_v2(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState&) {
  send_error_reply(ctx, op_only_id(frame), "unimplemented", "reserved for v2");
  return Flow::next;
}

Flow pairing_unsupported(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState&) {
  send_error_reply(ctx, op_only_id(frame), "unsupported", "pairing is not supported on the local Windows daemon");
  return Flow::next;
}

struct Route {
  FrameTag tag;
  Handler handler;
};

constexpr Route kRoutes[] = {
    {FrameTag::Spawn, handle_spawn},
    {FrameTag::Attach, handle_attach},
    {FrameTag::Input, handle_input},
    {FrameTag::Resize, handle_resize},
    {FrameTag::Detach, handle_detach},
    {FrameTag::Kill, handle_kill},
    {FrameTag::KillAll, handle_kill_all},
    {FrameTag::Shutdown, handle_shutdown},
    {FrameTag::Stats, reserved_for_v2},
    {FrameTag::Foreground, reserved_for_v2},
    {FrameTag::BeginPair, pairing_unsupported},
    {FrameTag::TakeWrite, handle_take_write},
    {FrameTag::ReleaseWrite, handle_release_write},
    {FrameTag::List, handle_list},
    {FrameTag::PeersStatus, handle_peers_status},
    {FrameTag::WriteTempFile, handle_file_request},
    {FrameTag::ListDir, handle_file_request},
    {FrameTag::PreviewFile, handle_file_request},
    {FrameTag::CurrentDir, handle_file_request},
    {FrameTag::WriteFile, handle_file_request},
    {FrameTag::MovePath, handle_file_request},
    {FrameTag::RemovePath, handle_file_request},
    {FrameTag::StatPath, handle_file_request},
    {FrameTag::PullFile, handle_file_request},
    {FrameTag::PushFile, handle_file_request},
    {FrameTag::MkdirPath, handle_file_request},
    {FrameTag::CopyPath, handle_file_request},
};

constexpr std::array<Handler, 256> make_table() {
  std::array<Handler, 256> table{};
  for (const auto& route : kRoutes) table[static_cast<std::uint8_t>(route.tag)] = route.handler;
  return table;
}

constexpr std::array<Handler, 256> kTable = make_table();

}  // namespace

Flow dispatch_request(const protocol::Frame& frame, const ConnectionContext& ctx, ServerState& server) {
  if (Handler handler = kTable[static_cast<std::uint8_t>(frame.tag)]) return handler(frame, ctx, server);
  send_error_reply(ctx, 0, "protocol", "unexpected tag");
  return Flow::next;
}

}  // namespace quarn::daemon
