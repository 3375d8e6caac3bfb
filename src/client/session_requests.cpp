#include "client/client_shared.h"
#include "json/json.h"
#include "client/request_templates.h"
#include "common/uuid.h"
#include "protocol/file_requests.h"

namespace quarn::client {

using protocol::FrameTag;

namespace {

protocol::OpOnly op_only(std::uint32_t id, const char* op) { return protocol::OpOnly{id, op}; }

}  // namespace

Status DaemonClient::client_hello(std::uint32_t app_pid) {
  protocol::Hello hello;
  hello.id = next_request_id();
  hello.appPid = app_pid;
  QUARN_TRY_ASSIGN(auto ok, round_trip<protocol::HelloOk>(FrameTag::Hello, hello));
  if (ok.proto != protocol::PROTOCOL_VERSION) {
    return fail("daemon proto " + std::to_string(ok.proto) + " != app proto " +
                std::to_string(protocol::PROTOCOL_VERSION));
  }
  facts_.with([&](DaemonFacts& facts) { facts = {ok.epoch, ok.daemonVersion, ok.system, ok.daemonPid}; });
  shared_->set_sink_id(ok.sinkId);
  return {};
}

Result<std::vector<protocol::SessionInfo>> DaemonClient::list_sessions() {
  QUARN_TRY_ASSIGN(auto reply, round_trip<protocol::ListReply>(FrameTag::List, op_only(next_request_id(), "list")));
  return std::move(reply.sessions);
}

Result<std::vector<protocol::SessionInfo>> DaemonClient::list_sessions_cached() {
  auto fresh = cache_.with([](const std::optional<CachedList>& cache) -> std::optional<std::vector<protocol::SessionInfo>> {
    // A stored time ahead of now also counts as fresh.
    if (cache && std::chrono::steady_clock::now() - cache->stored < kSessionListMaxAge) return cache->sessions;
    return std::nullopt;
  });
  if (fresh) return std::move(*fresh);
  auto sessions = list_sessions();
  if (!sessions) return sessions;
  cache_.with([&](std::optional<CachedList>& cache) { cache = CachedList{std::chrono::steady_clock::now(), *sessions}; });
  return sessions;
}

Result<protocol::Spawned> DaemonClient::spawn_session(const protocol::Spawn& record) {
  QUARN_TRY_ASSIGN(auto spawned, round_trip<protocol::Spawned>(FrameTag::Spawn, record));
  auto session = parse_uuid(record.uuid);
  if (!spawned.reused || !session || !shared_->route(*session)) return spawned;
  // It was running already, so its output reaches us from where it stands,
  // not from 0: an Attach that asks for no replay says where that is, and
  // a later catch-up asks from there. Should it have ended meanwhile, its
  // Exited says so.
  protocol::Attach attach;
  attach.id = next_request_id();
  attach.uuid = record.uuid;
  attach.sinceOffset = -1;
  attach.cols = record.cols;
  attach.rows = record.rows;
  (void)attach_session(attach);
  return spawned;
}

Result<protocol::Attached> DaemonClient::attach_session(const protocol::Attach& record) {
  return round_trip<protocol::Attached>(FrameTag::Attach, record);
}

Status DaemonClient::detach_sessions(const std::vector<std::string>& uuids) {
  protocol::Detach detach;
  detach.id = next_request_id();
  detach.uuids = uuids;
  QUARN_TRY_ASSIGN(auto reply, json_request(FrameTag::Detach, detach));
  // Once the daemon has answered, whatever it said, the channels go.
  for (const auto& text : uuids) {
    if (auto session = parse_uuid(text)) remove_output_channel(*session);
  }
  return expect_ack(reply);
}

Status DaemonClient::kill_session(const protocol::UuidBytes& session) {
  protocol::Kill kill;
  kill.id = next_request_id();
  kill.op = "kill";
  kill.uuid = uuid_text(session);
  QUARN_TRY_ASSIGN(auto reply, json_request(FrameTag::Kill, kill));
  remove_output_channel(session);
  return expect_ack(reply);
}

Status DaemonClient::kill_all() {
  return ack_round_trip(FrameTag::KillAll, op_only(next_request_id(), "killAll"));
}

Status DaemonClient::shutdown_daemon() {
  auto reply = json_request(FrameTag::Shutdown, op_only(next_request_id(), "shutdown"));
  if (!reply) return {};  // the daemon may end before it answers
  QUARN_TRY(expect_ack(*reply));
  // The rest of the daemon's end reaches the page from the reader, which
  // keeps reading for as long as the connection lives.
  shared_->end_sessions_with_stream();
  return {};
}

Result<std::vector<protocol::PeerStatus>> DaemonClient::peers_status() {
  QUARN_TRY_ASSIGN(auto reply, round_trip<protocol::PeersStatusReply>(FrameTag::PeersStatus,
                                                      op_only(next_request_id(), "peersStatus")));
  return std::move(reply.peers);
}

Status DaemonClient::take_write(const protocol::UuidBytes& session) {
  protocol::TakeWrite take;
  take.id = next_request_id();
  take.op = "takeWrite";
  take.uuid = uuid_text(session);
  return ack_round_trip(FrameTag::TakeWrite, take);
}

Status DaemonClient::release_write(const protocol::UuidBytes& session) {
  protocol::ReleaseWrite release;
  release.id = next_request_id();
  release.op = "releaseWrite";
  release.uuid = uuid_text(session);
  return ack_round_trip(FrameTag::ReleaseWrite, release);
}

Status DaemonClient::resize_session(const protocol::UuidBytes& session, std::uint16_t cols,
                                    std::uint16_t rows) {
  protocol::Resize resize;
  resize.id = next_request_id();
  resize.uuid = uuid_text(session);
  resize.cols = cols;
  resize.rows = rows;
  // A catch-up after a pause attaches at the size the page last asked for.
  if (OutputRoutePtr route = shared_->route(session)) {
    route->state.with([&](OutputRoute::State& s) {
      s.cols = cols;
      s.rows = rows;
    });
  }
  return ack_round_trip(FrameTag::Resize, resize);
}

Result<std::string> DaemonClient::write_temp_file(std::string data_base64, std::string ext) {
  protocol::WriteTempFile record{next_request_id(), std::move(data_base64), std::move(ext)};
  QUARN_TRY_ASSIGN(auto reply, round_trip<protocol::WriteTempFileReply>(FrameTag::WriteTempFile, record));
  return std::move(reply.path);
}

}  // namespace quarn::client
