#include "app/node_files.h"

#include <span>

#include "app/command_env.h"
#include "app/push_headers.h"
#include "app/task_runtime.h"
#include "client/daemon_state.h"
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

using json::field;
using json::record;
using Node = std::optional<std::string>;

// "local" (or no id) is the local daemon's client, connected again here only
// once its connection was lost; any other id may connect the configured
// node on the spot, unless a dial of it failed while this call waited in the
// node's line: the calls queued behind a failed dial share its failure
// rather than dial again in turn.
Result<DaemonClientPtr> node_client(CommandEnv& env, const std::optional<std::string>& node,
                                    client::DaemonState::Clock::time_point asked) {
  client::DaemonState& state = *env.states.daemon;
  DaemonClientPtr client;
  if (!node || *node == client::kLocalNodeId)
    client = env.resolve_local ? env.resolve_local() : state.get_client(client::kLocalNodeId);
  else if (env.resolve_remote && (state.get_client(*node) || !state.dial_failed_since(*node, asked)))
    client = env.resolve_remote(*node).value_or(nullptr);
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

// The node commands' own keys, `nodeId` last.
struct FilePathArgs {
  std::string path;
  Node nodeId;
  static constexpr auto json_record() {
    return record("FilePathArgs", field("path", &FilePathArgs::path), field("nodeId", &FilePathArgs::nodeId));
  }
};
struct FileMoveArgs {
  std::string src, dst;
  Node nodeId;
  static constexpr auto json_record() {
    return record("FileMoveArgs", field("src", &FileMoveArgs::src), field("dst", &FileMoveArgs::dst),
                  field("nodeId", &FileMoveArgs::nodeId));
  }
};
struct FilePreviewArgs {
  std::string path;
  std::uint64_t maxBytes = 0;
  Node nodeId;
  static constexpr auto json_record() {
    using A = FilePreviewArgs;
    return record("FilePreviewArgs", field("path", &A::path), field("maxBytes", &A::maxBytes),
                  field("nodeId", &A::nodeId));
  }
};
struct FileWriteArgs {
  std::string path, contents;
  Node nodeId;
  static constexpr auto json_record() {
    using A = FileWriteArgs;
    return record("FileWriteArgs", field("path", &A::path), field("contents", &A::contents),
                  field("nodeId", &A::nodeId));
  }
};
struct NodeOnlyArgs {
  Node nodeId;
  static constexpr auto json_record() { return record("NodeOnlyArgs", field("nodeId", &NodeOnlyArgs::nodeId)); }
};
struct FilePullArgs {
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  Node nodeId;
  std::optional<ChannelRef> onData;
  static constexpr auto json_record() {
    using A = FilePullArgs;
    return record("FilePullArgs", field("path", &A::path), field("offset", &A::offset), field("len", &A::len),
                  field("nodeId", &A::nodeId), field("onData", &A::onData));
  }
};

// A command of one path whose reply record is handed on whole.
template <class Request, class Reply>
void path_command(CommandEnv& env, FilePathArgs a, const CommandCall&, AnswerSink sink) {
  in_node_line(
      env, std::move(a.nodeId), std::move(a.path), std::move(sink),
      [](client::DaemonClient& c, std::string path) { return json_request(c, Request{0, std::move(path)}); },
      record_answer<Reply>);
}

template <class Request, class Reply>
void src_dst_command(CommandEnv& env, FileMoveArgs a, const CommandCall&, AnswerSink sink) {
  std::pair paths{std::move(a.src), std::move(a.dst)};
  in_node_line(
      env, std::move(a.nodeId), std::move(paths), std::move(sink),
      [](client::DaemonClient& c, std::pair<std::string, std::string> p) {
        return json_request(c, Request{0, std::move(p.first), std::move(p.second)});
      },
      record_answer<Reply>);
}

void fs_preview_file(CommandEnv& env, FilePreviewArgs a, const CommandCall&, AnswerSink sink) {
  protocol::PreviewFile request{0, std::move(a.path), a.maxBytes};
  in_node_line(
      env, std::move(a.nodeId), std::move(request), std::move(sink),
      [](client::DaemonClient& c, protocol::PreviewFile r) { return json_request(c, std::move(r)); },
      record_answer<protocol::PreviewFileReply>);
}

void fs_write_file(CommandEnv& env, FileWriteArgs a, const CommandCall&, AnswerSink sink) {
  protocol::WriteFile request{0, std::move(a.path), std::move(a.contents)};
  in_node_line(
      env, std::move(a.nodeId), std::move(request), std::move(sink),
      [](client::DaemonClient& c, protocol::WriteFile r) { return json_request(c, std::move(r)); },
      [](const ReplyFrame& reply) -> BodyResult {
        QUARN_TRY_ASSIGN(auto record, client::decode_reply<protocol::WriteFileReply>(reply));
        return CommandAnswer::json_text(protocol::frontend_write_file_json(record));
      });
}

void fs_current_dir(CommandEnv& env, NodeOnlyArgs a, const CommandCall&, AnswerSink sink) {
  in_node_line(
      env, std::move(a.nodeId), true, std::move(sink),
      [](client::DaemonClient& c, bool) { return json_request(c, protocol::CurrentDir{0}); },
      [](const ReplyFrame& reply) -> BodyResult {
        QUARN_TRY_ASSIGN(auto record, client::decode_reply<protocol::CurrentDirReply>(reply));
        return CommandAnswer::json_text(protocol::frontend_path_json(record));
      });
}

// With an `onData` channel the data goes to the page over it, raw, and the
// answer says whether the end was reached and how many bytes came; without
// one the answer is the end flag and the data, as bytes.
void fs_pull_file(CommandEnv& env, FilePullArgs a, const CommandCall&, AnswerSink sink) {
  client::ByteChannelPtr channel;
  if (a.onData) {
    if (env.open_channel) channel = env.open_channel(*a.onData);
    if (!channel) return sink(CommandAnswer::error("fs_pull_file has no page to send its bytes to"));
  }
  protocol::PullFile request{0, std::move(a.path), a.offset, a.len};
  in_node_line(
      env, std::move(a.nodeId), std::move(request), std::move(sink),
      [](client::DaemonClient& c, protocol::PullFile r) { return json_request(c, std::move(r)); },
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
}

// A raw call: its arguments are headers, read before the body is looked at,
// so a JSON call without headers is refused for its first missing header.
void fs_push_file(CommandEnv& env, NoArgs, const CommandCall& call, AnswerSink sink) {
  struct Chunk {
    std::string path;
    std::uint64_t offset;
    std::string data;
  };
  auto decode = [&]() -> Result<std::pair<Chunk, Node>> {
    QUARN_TRY_ASSIGN(auto path, push_file_path(call));
    QUARN_TRY_ASSIGN(auto offset_text, push_file_header(call, "offset"));
    auto offset = parse_offset(offset_text);
    if (!offset) return fail("bad offset header");
    Node node;
    if (call.header("node-id")) {
      QUARN_TRY_ASSIGN(auto id, push_file_header(call, "node-id"));
      node = std::move(id);
    }
    if (call.json_args()) return fail("fs_push_file expects a raw byte body");
    return std::pair{Chunk{std::move(path), *offset, call.body}, std::move(node)};
  };
  auto decoded = decode();
  if (!decoded) return sink(CommandAnswer::error(std::move(decoded).error()));
  in_node_line(
      env, std::move(decoded->second), std::move(decoded->first), std::move(sink),
      [](client::DaemonClient& c, Chunk a) {
        std::uint32_t id = c.next_request_id();
        auto data = std::span(reinterpret_cast<const std::uint8_t*>(a.data.data()), a.data.size());
        return Outgoing{id, protocol::FrameTag::PushFile, protocol::encode_push_file(id, a.offset, a.path, data)};
      },
      record_answer<protocol::PushFileReply>);
}

// Every node command decodes on the caller's thread and queues in the
// node's own line, so none of them waits here. The states come first, the
// daemon's before the configuration's.
constexpr CommandRow kNodeFileRows[] = {
    declare_start<FilePathArgs, path_command<protocol::ListDir, protocol::ListDirReply>>("fs_list_dir", Runs::here,
                                                                                         {kDaemon, kConfig}),
    declare_start<FilePathArgs, path_command<protocol::StatPath, protocol::StatPathReply>>(
        "fs_stat_path", Runs::here, {kDaemon, kConfig}),
    declare_start<FilePullArgs, fs_pull_file>("fs_pull_file", Runs::here, {kDaemon, kConfig}),
    declare_start<NoArgs, fs_push_file>("fs_push_file", Runs::here, {kDaemon, kConfig}),
    declare_start<FileMoveArgs, src_dst_command<protocol::MovePath, protocol::MovePathReply>>(
        "fs_move_path", Runs::here, {kDaemon, kConfig}),
    declare_start<FileMoveArgs, src_dst_command<protocol::CopyPath, protocol::CopyPathReply>>(
        "fs_copy_path", Runs::here, {kDaemon, kConfig}),
    declare_start<FilePathArgs, path_command<protocol::RemovePath, protocol::RemovePathReply>>(
        "fs_remove_path", Runs::here, {kDaemon, kConfig}),
    declare_start<FilePathArgs, path_command<protocol::MkdirPath, protocol::MkdirPathReply>>(
        "fs_mkdir_path", Runs::here, {kDaemon, kConfig}),
    declare_start<FileWriteArgs, fs_write_file>("fs_write_file", Runs::here, {kDaemon, kConfig}),
    declare_start<NodeOnlyArgs, fs_current_dir>("fs_current_dir", Runs::here, {kDaemon, kConfig}),
    declare_start<FilePreviewArgs, fs_preview_file>("fs_preview_file", Runs::here, {kDaemon, kConfig}),
};

}  // namespace

std::span<const CommandRow> node_file_commands() { return kNodeFileRows; }

}  // namespace quarn::app
