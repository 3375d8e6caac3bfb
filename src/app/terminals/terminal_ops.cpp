#include "app/terminals/terminal_ops.h"

#include "app/terminals/terminal_routing.h"
#include "client/output_route.h"
#include "platform/process_table.h"
#include "platform/process_signal.h"
#include "platform/process_tree.h"
#include "protocol/binary_bodies.h"
#include "protocol/frame_codec.h"

namespace quarn::app::terminals {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What one Input frame carries after the session's UUID.
constexpr std::size_t kMaxInputBytes = protocol::MAX_PAYLOAD - sizeof(UuidBytes);

// Keystrokes go out without waiting for any reply.
Status send_input(client::DaemonClient& c, const UuidBytes& uuid, std::string_view data) {
  if (data.size() > kMaxInputBytes) return fail("input too large: " + std::to_string(kMaxInputBytes) + " bytes at most");
  return c.send_frame({protocol::FrameTag::Input, protocol::encode_session_body(uuid, bytes_of(data))});
}

// The in-process terminal of a numeric id, or "terminal not found".
Status on_local(TerminalServices& s, const PtyRef& id, const std::function<Status(LocalSession&)>& use) {
  const auto* number = std::get_if<std::uint64_t>(&id);
  if (!number || !s.manager) return fail(kTerminalNotFound);
  return s.manager->with_session(*number, use);
}

// Ends every process below the shell that a fresh snapshot of the machine
// shows; the shell itself stays, and so does anything started after.
void end_descendants(std::uint32_t shell_pid) {
  platform::ProcessTable snapshot;
  snapshot.refresh();
  for (std::uint32_t pid : platform::descendants_of(snapshot.processes(), shell_pid)) {
    (void)platform::kill_process(pid);
  }
}

}  // namespace

std::string input_refused_text(std::size_t bytes) {
  return "input refused: " + std::to_string(bytes) + " bytes not delivered, the program is not reading its input";
}

Status pty_write(TerminalServices& s, const PtyRef& id, std::string_view data, const NodeId& node) {
  if (auto c = registered_client(s, node)) {
    QUARN_TRY_ASSIGN(auto uuid, session_uuid(id));
    return send_input(*c, uuid, data);
  }
  // Queued without waiting for the program to read, so the table's lock is
  // never held across a wait; what finds no room is refused, and the page
  // is told beside the output.
  return on_local(s, id, [&](LocalSession& t) -> Status {
    const std::size_t refused = t.input.offer(data);
    if (refused == 0) return {};
    if (auto channel = t.channel.lock()) channel->send_json(client::input_refused_notice(refused));
    return fail(input_refused_text(refused));
  });
}

Status pty_resize(TerminalServices& s, const PtyRef& id, std::uint16_t cols, std::uint16_t rows, const NodeId& node) {
  if (auto c = registered_client(s, node)) {
    QUARN_TRY_ASSIGN(auto uuid, session_uuid(id));
    return c->resize_session(uuid, cols, rows);
  }
  return on_local(s, id, [&](LocalSession& t) { return t.master.resize({rows, cols}); });
}

Status pty_interrupt(TerminalServices& s, const PtyRef& id, const NodeId& node) {
  if (auto c = registered_client(s, node)) {
    QUARN_TRY_ASSIGN(auto uuid, session_uuid(id));
    return send_input(*c, uuid, "\x03");
  }
  if (!s.manager) return {};
  if (auto pid = s.manager->local_session_pid(id)) end_descendants(*pid);
  return {};
}

Status pty_kill(TerminalServices& s, const PtyRef& id, const NodeId& node) {
  if (auto c = registered_client(s, node)) {
    QUARN_TRY_ASSIGN(auto uuid, session_uuid(id));
    return c->kill_session(uuid);
  }
  const auto* number = std::get_if<std::uint64_t>(&id);
  if (!number) return fail(kTerminalNotFound);
  if (!s.manager) return {};
  // Out of the table first; the stop, which may take the whole grace period,
  // runs without the lock.
  if (auto taken = s.manager->take_session(*number)) {
    std::vector<LocalSession> one;
    one.push_back(std::move(*taken));
    stop_local_sessions(std::move(one));
  }
  return {};
}

Status pty_take_write(TerminalServices& s, const PtyRef& id, const NodeId& node) {
  auto c = registered_client(s, node);
  if (!c) return {};
  QUARN_TRY_ASSIGN(auto uuid, session_uuid(id));
  return c->take_write(uuid);
}

Status pty_release_write(TerminalServices& s, const PtyRef& id, const NodeId& node) {
  auto c = registered_client(s, node);
  if (!c) return {};
  QUARN_TRY_ASSIGN(auto uuid, session_uuid(id));
  return c->release_write(uuid);
}

Result<std::string> stage_image(TerminalServices& s, std::string data_base64, std::string ext, const NodeId& node) {
  auto c = registered_client(s, node);
  if (!c) return fail(kImagePasteNeedsNode);
  return c->write_temp_file(std::move(data_base64), std::move(ext));
}

}  // namespace quarn::app::terminals
