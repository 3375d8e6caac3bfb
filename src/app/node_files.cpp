#include "app/node_files.h"

#include <span>

#include "app/push_headers.h"
#include "app/state_args.h"
#include "client/reply_decode.h"
#include "json/json.h"
#include "protocol/binary_bodies.h"
#include "protocol/file_replies.h"
#include "protocol/file_requests.h"

namespace quarn::app {
namespace {

using client::DaemonClientPtr;

// The states every node command takes first, in this order.
Status node_states(const ArgReader& args, CommandEnv& env) {
  QUARN_TRY(state_arg(args, env.states.daemon, "daemon"));
  QUARN_TRY(state_arg(args, env.states.config, "config"));
  return {};
}

// "local" (or no id) is the registered local client, never connected here;
// any other id may connect the configured node on the spot.
Result<DaemonClientPtr> node_client(CommandEnv& env, const std::optional<std::string>& node) {
  DaemonClientPtr client;
  if (!node || *node == client::kLocalNodeId)
    client = env.states.daemon->get_client(client::kLocalNodeId);
  else if (env.resolve_remote)
    client = env.resolve_remote(*node);
  if (!client) return fail(kNoNodeClient);
  return client;
}

// One JSON request whose reply, a record with the echoed id, is read as
// `Reply`; the request's id comes from the client's counter.
template <class Reply, class Request>
Result<Reply> round_trip(client::DaemonClient& client, Request request) {
  request.id = client.next_request_id();
  std::string body = json::write(request);
  QUARN_TRY_ASSIGN(auto reply,
                   client.request(static_cast<std::uint32_t>(request.id), Request::frame_tag,
                                  std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
  return client::decode_reply<Reply>(reply);
}

template <class Reply>
BodyResult record_answer(Result<Reply> reply) {
  QUARN_TRY_ASSIGN(auto record, std::move(reply));
  return CommandAnswer::json_text(json::write(record));
}

// The shape of most node commands: states, the command's own arguments,
// `nodeId` last, then one request.
template <class Decode, class Send>
BodyResult node_command(CommandEnv& env, const CommandCall& call, Decode decode, Send send) {
  ArgReader args(call);
  QUARN_TRY(node_states(args, env));
  QUARN_TRY_ASSIGN(auto decoded, decode(args));
  QUARN_TRY_ASSIGN(auto node, args.optional_text("nodeId"));
  QUARN_TRY_ASSIGN(auto client, node_client(env, node));
  return send(*client, std::move(decoded));
}

Result<std::string> path_only(const ArgReader& args) { return args.text("path"); }

struct SrcDst {
  std::string src, dst;
};
Result<SrcDst> src_dst(const ArgReader& args) {
  QUARN_TRY_ASSIGN(auto src, args.text("src"));
  QUARN_TRY_ASSIGN(auto dst, args.text("dst"));
  return SrcDst{std::move(src), std::move(dst)};
}

}  // namespace

BodyResult fs_list_dir(CommandEnv& env, const CommandCall& call) {
  return node_command(env, call, path_only, [](client::DaemonClient& c, std::string path) {
    return record_answer(round_trip<protocol::ListDirReply>(c, protocol::ListDir{0, std::move(path)}));
  });
}

BodyResult fs_stat_path(CommandEnv& env, const CommandCall& call) {
  return node_command(env, call, path_only, [](client::DaemonClient& c, std::string path) {
    return record_answer(round_trip<protocol::StatPathReply>(c, protocol::StatPath{0, std::move(path)}));
  });
}

BodyResult fs_remove_path(CommandEnv& env, const CommandCall& call) {
  return node_command(env, call, path_only, [](client::DaemonClient& c, std::string path) {
    return record_answer(round_trip<protocol::RemovePathReply>(c, protocol::RemovePath{0, std::move(path)}));
  });
}

BodyResult fs_mkdir_path(CommandEnv& env, const CommandCall& call) {
  return node_command(env, call, path_only, [](client::DaemonClient& c, std::string path) {
    return record_answer(round_trip<protocol::MkdirPathReply>(c, protocol::MkdirPath{0, std::move(path)}));
  });
}

BodyResult fs_move_path(CommandEnv& env, const CommandCall& call) {
  return node_command(env, call, src_dst, [](client::DaemonClient& c, SrcDst p) {
    return record_answer(
        round_trip<protocol::MovePathReply>(c, protocol::MovePath{0, std::move(p.src), std::move(p.dst)}));
  });
}

BodyResult fs_copy_path(CommandEnv& env, const CommandCall& call) {
  return node_command(env, call, src_dst, [](client::DaemonClient& c, SrcDst p) {
    return record_answer(
        round_trip<protocol::CopyPathReply>(c, protocol::CopyPath{0, std::move(p.src), std::move(p.dst)}));
  });
}

BodyResult fs_preview_file(CommandEnv& env, const CommandCall& call) {
  struct Args {
    std::string path;
    std::uint64_t max_bytes;
  };
  auto decode = [](const ArgReader& args) -> Result<Args> {
    QUARN_TRY_ASSIGN(auto path, args.text("path"));
    QUARN_TRY_ASSIGN(auto max, args.u64("maxBytes"));
    return Args{std::move(path), max};
  };
  return node_command(env, call, decode, [](client::DaemonClient& c, Args a) {
    return record_answer(
        round_trip<protocol::PreviewFileReply>(c, protocol::PreviewFile{0, std::move(a.path), a.max_bytes}));
  });
}

BodyResult fs_write_file(CommandEnv& env, const CommandCall& call) {
  struct Args {
    std::string path, contents;
  };
  auto decode = [](const ArgReader& args) -> Result<Args> {
    QUARN_TRY_ASSIGN(auto path, args.text("path"));
    QUARN_TRY_ASSIGN(auto contents, args.text("contents"));
    return Args{std::move(path), std::move(contents)};
  };
  return node_command(env, call, decode, [](client::DaemonClient& c, Args a) -> BodyResult {
    QUARN_TRY_ASSIGN(auto reply, round_trip<protocol::WriteFileReply>(
                                     c, protocol::WriteFile{0, std::move(a.path), std::move(a.contents)}));
    return CommandAnswer::json_text(protocol::frontend_write_file_json(reply));
  });
}

BodyResult fs_current_dir(CommandEnv& env, const CommandCall& call) {
  auto nothing = [](const ArgReader&) -> Result<bool> { return true; };
  return node_command(env, call, nothing, [](client::DaemonClient& c, bool) -> BodyResult {
    QUARN_TRY_ASSIGN(auto reply, round_trip<protocol::CurrentDirReply>(c, protocol::CurrentDir{0}));
    return CommandAnswer::json_text(protocol::frontend_path_json(reply));
  });
}

BodyResult fs_pull_file(CommandEnv& env, const CommandCall& call) {
  struct Args {
    std::string path;
    std::uint64_t offset;
    std::uint32_t len;
  };
  auto decode = [](const ArgReader& args) -> Result<Args> {
    QUARN_TRY_ASSIGN(auto path, args.text("path"));
    QUARN_TRY_ASSIGN(auto offset, args.u64("offset"));
    QUARN_TRY_ASSIGN(auto len, args.u32("len"));
    return Args{std::move(path), offset, len};
  };
  return node_command(env, call, decode, [](client::DaemonClient& c, Args a) -> BodyResult {
    QUARN_TRY_ASSIGN(auto chunk, c.pull_file(a.path, a.offset, a.len));
    // The end flag, then the data: one allocation of exactly that size.
    std::string out(1 + chunk.data.size(), '\0');
    out[0] = chunk.eof ? 1 : 0;
    std::copy(chunk.data.begin(), chunk.data.end(), out.begin() + 1);
    return CommandAnswer::bytes(std::move(out));
  });
}

// The headers are read before the body is looked at, so a JSON call without
// headers is refused for its first missing header.
BodyResult fs_push_file(CommandEnv& env, const CommandCall& call) {
  ArgReader args(call);
  QUARN_TRY(node_states(args, env));
  QUARN_TRY_ASSIGN(auto path, push_file_path(call));
  QUARN_TRY_ASSIGN(auto offset_text, push_file_header(call, "offset"));
  auto offset = parse_offset(offset_text);
  if (!offset) return fail("bad offset header");
  std::optional<std::string> node;
  if (call.header("node-id")) {
    QUARN_TRY_ASSIGN(auto id, push_file_header(call, "node-id"));
    node = std::move(id);
  }
  if (call.json_args()) return fail("fs_push_file expects a raw byte body");
  QUARN_TRY_ASSIGN(auto client, node_client(env, node));
  auto& c = *client;
  std::uint32_t id = c.next_request_id();
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(call.body.data()), call.body.size());
  QUARN_TRY_ASSIGN(auto reply,
                   c.request(id, protocol::FrameTag::PushFile, protocol::encode_push_file(id, *offset, path, data)));
  return record_answer(client::decode_reply<protocol::PushFileReply>(reply));
}

}  // namespace quarn::app
