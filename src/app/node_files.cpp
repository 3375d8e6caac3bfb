#include "app/node_files.h"

#include <span>

#include "app/push_headers.h"
#include "app/state_args.h"
#include "app/task_runtime.h"
#include "client/reply_decode.h"
#include "json/json.h"
#include "platform/main_thread.h"
#include "protocol/binary_bodies.h"
#include "protocol/file_replies.h"
#include "protocol/file_requests.h"

namespace quarn::app {
namespace {

using client::DaemonClientPtr;
using client::ReplyFrame;

// The states every node command takes first, in this order.
Status node_states(const ArgReader& args, CommandEnv& env) {
  QUARN_TRY(state_arg(args, env.states.daemon, "daemon"));
  QUARN_TRY(state_arg(args, env.states.config, "config"));
  return {};
}

// "local" (or no id) is the registered local client, never connected here;
// any other id may connect the configured node on the spot, unless a dial
// of it failed while this call waited in the node's line: the calls queued
// behind a failed dial share its failure rather than dial again in turn.
Result<DaemonClientPtr> node_client(CommandEnv& env, const std::optional<std::string>& node,
                                    client::DaemonState::Clock::time_point asked) {
  client::DaemonState& state = *env.states.daemon;
  DaemonClientPtr client;
  if (!node || *node == client::kLocalNodeId)
    client = state.get_client(client::kLocalNodeId);
  else if (env.resolve_remote && (state.get_client(*node) || !state.dial_failed_since(*node, asked)))
    client = env.resolve_remote(*node);
  if (!client) return fail(kNoNodeClient);
  return client;
}

std::string line_of(const std::optional<std::string>& node) {
  return "node:" + (node ? *node : std::string(client::kLocalNodeId));
}

// One request as it leaves: its id from the client's counter, its frame.
struct Outgoing {
  std::uint32_t id;
  protocol::FrameTag tag;
  protocol::Bytes payload;
};

template <class Request>
Outgoing json_request(client::DaemonClient& client, Request request) {
  request.id = client.next_request_id();
  std::string body = json::write(request);
  return {static_cast<std::uint32_t>(request.id), Request::frame_tag, protocol::Bytes(body.begin(), body.end())};
}

template <class Reply>
BodyResult record_answer(const ReplyFrame& reply) {
  QUARN_TRY_ASSIGN(auto record, client::decode_reply<Reply>(reply));
  return CommandAnswer::json_text(json::write(record));
}

// The shape of every node command, after its arguments decoded on the
// caller's thread: in the node's line, the client (dialled when needed) and
// the request sent; the line then moves on while this call waits for its
// reply. So a node's requests leave, and its daemon serves them, in the
// order the page made them, and a slow or silent node holds up neither the
// window nor the waits of other calls.
template <class Args, class Encode, class Decode>
void in_node_line(CommandEnv& env, std::optional<std::string> node, Args args, AnswerSink sink, Encode encode,
                  Decode decode) {
  CommandEnv* e = &env;
  const auto asked = client::DaemonState::Clock::now();
  auto job = [e, node, asked, args = std::move(args), sink, encode, decode](LineTurn& turn) mutable {
    platform::assert_off_main_thread();
    auto client = node_client(*e, node, asked);
    if (!client) return sink(CommandAnswer::error(std::move(client).error()));
    Outgoing out = encode(**client, std::move(args));
    auto sent = (*client)->send_request(out.id, out.tag, std::move(out.payload));
    turn.release();
    if (!sent) return sink(CommandAnswer::error(std::move(sent).error()));
    auto reply = sent->wait();
    if (!reply) return sink(CommandAnswer::error(std::move(reply).error()));
    sink(answer_of(decode(*reply)));
  };
  auto refused = [sink](std::string why) { sink(CommandAnswer::error(std::move(why))); };
  if (!env.tasks().in_line(line_of(node), std::move(job), refused)) refused(kLineFull);
}

// Most node commands: states, the command's own arguments, `nodeId` last.
template <class Decode, class Encode, class Answer>
void node_command(CommandEnv& env, const CommandCall& call, AnswerSink sink, Decode decode_args, Encode encode,
                  Answer answer) {
  ArgReader args(call);
  auto run = [&]() -> Status {
    QUARN_TRY(node_states(args, env));
    QUARN_TRY_ASSIGN(auto decoded, decode_args(args));
    QUARN_TRY_ASSIGN(auto node, args.optional_text("nodeId"));
    in_node_line(env, std::move(node), std::move(decoded), sink, encode, answer);
    return {};
  };
  if (Status decoded = run(); !decoded) sink(CommandAnswer::error(std::move(decoded).error()));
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

// A command of one path whose reply record is handed on whole.
template <class Request, class Reply>
void path_command(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  node_command(
      env, call, std::move(sink), path_only,
      [](client::DaemonClient& c, std::string path) { return json_request(c, Request{0, std::move(path)}); },
      record_answer<Reply>);
}

template <class Request, class Reply>
void src_dst_command(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  node_command(
      env, call, std::move(sink), src_dst,
      [](client::DaemonClient& c, SrcDst p) { return json_request(c, Request{0, std::move(p.src), std::move(p.dst)}); },
      record_answer<Reply>);
}

}  // namespace

void fs_list_dir(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  path_command<protocol::ListDir, protocol::ListDirReply>(env, call, std::move(sink));
}

void fs_stat_path(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  path_command<protocol::StatPath, protocol::StatPathReply>(env, call, std::move(sink));
}

void fs_remove_path(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  path_command<protocol::RemovePath, protocol::RemovePathReply>(env, call, std::move(sink));
}

void fs_mkdir_path(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  path_command<protocol::MkdirPath, protocol::MkdirPathReply>(env, call, std::move(sink));
}

void fs_move_path(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  src_dst_command<protocol::MovePath, protocol::MovePathReply>(env, call, std::move(sink));
}

void fs_copy_path(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  src_dst_command<protocol::CopyPath, protocol::CopyPathReply>(env, call, std::move(sink));
}

void fs_preview_file(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  struct Args {
    std::string path;
    std::uint64_t max_bytes;
  };
  auto decode = [](const ArgReader& args) -> Result<Args> {
    QUARN_TRY_ASSIGN(auto path, args.text("path"));
    QUARN_TRY_ASSIGN(auto max, args.u64("maxBytes"));
    return Args{std::move(path), max};
  };
  node_command(
      env, call, std::move(sink), decode,
      [](client::DaemonClient& c, Args a) {
        return json_request(c, protocol::PreviewFile{0, std::move(a.path), a.max_bytes});
      },
      record_answer<protocol::PreviewFileReply>);
}

void fs_write_file(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  struct Args {
    std::string path, contents;
  };
  auto decode = [](const ArgReader& args) -> Result<Args> {
    QUARN_TRY_ASSIGN(auto path, args.text("path"));
    QUARN_TRY_ASSIGN(auto contents, args.text("contents"));
    return Args{std::move(path), std::move(contents)};
  };
  node_command(
      env, call, std::move(sink), decode,
      [](client::DaemonClient& c, Args a) {
        return json_request(c, protocol::WriteFile{0, std::move(a.path), std::move(a.contents)});
      },
      [](const ReplyFrame& reply) -> BodyResult {
        QUARN_TRY_ASSIGN(auto record, client::decode_reply<protocol::WriteFileReply>(reply));
        return CommandAnswer::json_text(protocol::frontend_write_file_json(record));
      });
}

void fs_current_dir(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  auto nothing = [](const ArgReader&) -> Result<bool> { return true; };
  node_command(
      env, call, std::move(sink), nothing,
      [](client::DaemonClient& c, bool) { return json_request(c, protocol::CurrentDir{0}); },
      [](const ReplyFrame& reply) -> BodyResult {
        QUARN_TRY_ASSIGN(auto record, client::decode_reply<protocol::CurrentDirReply>(reply));
        return CommandAnswer::json_text(protocol::frontend_path_json(record));
      });
}

// With an `onData` channel the data goes to the page over it, raw, and the
// answer says whether the end was reached and how many bytes came; without
// one the answer is the end flag and the data, as bytes.
void fs_pull_file(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  struct Args {
    std::string path;
    std::uint64_t offset;
    std::uint32_t len;
    client::ByteChannelPtr channel;
  };
  ArgReader args(call);
  auto run = [&]() -> Status {
    QUARN_TRY(node_states(args, env));
    QUARN_TRY_ASSIGN(auto path, args.text("path"));
    QUARN_TRY_ASSIGN(auto offset, args.u64("offset"));
    QUARN_TRY_ASSIGN(auto len, args.u32("len"));
    QUARN_TRY_ASSIGN(auto node, args.optional_text("nodeId"));
    QUARN_TRY_ASSIGN(auto ref, args.optional_channel("onData"));
    client::ByteChannelPtr channel;
    if (ref) {
      if (env.open_channel) channel = env.open_channel(*ref);
      if (!channel) return fail("fs_pull_file has no page to send its bytes to");
    }
    Args decoded{std::move(path), offset, len, channel};
    in_node_line(
        env, std::move(node), std::move(decoded), sink,
        [](client::DaemonClient& c, Args a) {
          return json_request(c, protocol::PullFile{0, std::move(a.path), a.offset, a.len});
        },
        [channel](const ReplyFrame& reply) -> BodyResult {
          if (reply.tag == protocol::FrameTag::Error) return client::error_reply_failure(reply);
          auto body = protocol::parse_pull_file_reply(reply.payload);
          if (!body) return fail("bad PullFileReply");
          if (channel) {
            if (!body->data.empty()) channel->send(body->data);
            return CommandAnswer::json_text("{\"eof\":" + std::string(body->eof ? "true" : "false") +
                                            ",\"length\":" + std::to_string(body->data.size()) + "}");
          }
          // The end flag, then the data: one allocation of exactly that size.
          std::string out(1 + body->data.size(), '\0');
          out[0] = body->eof ? 1 : 0;
          std::copy(body->data.begin(), body->data.end(), out.begin() + 1);
          return CommandAnswer::bytes(std::move(out));
        });
    return {};
  };
  if (Status decoded = run(); !decoded) sink(CommandAnswer::error(std::move(decoded).error()));
}

// The headers are read before the body is looked at, so a JSON call without
// headers is refused for its first missing header.
void fs_push_file(CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  struct Args {
    std::string path;
    std::uint64_t offset;
    std::string data;
  };
  auto decode = [&]() -> Result<std::pair<Args, std::optional<std::string>>> {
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
    return std::pair{Args{std::move(path), *offset, call.body}, std::move(node)};
  };
  auto decoded = decode();
  if (!decoded) return sink(CommandAnswer::error(std::move(decoded).error()));
  in_node_line(
      env, std::move(decoded->second), std::move(decoded->first), std::move(sink),
      [](client::DaemonClient& c, Args a) {
        std::uint32_t id = c.next_request_id();
        auto data = std::span(reinterpret_cast<const std::uint8_t*>(a.data.data()), a.data.size());
        return Outgoing{id, protocol::FrameTag::PushFile, protocol::encode_push_file(id, a.offset, a.path, data)};
      },
      record_answer<protocol::PushFileReply>);
}

}  // namespace quarn::app
