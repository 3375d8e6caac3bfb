/*
 * Implements the client's file calls, each as one request with a fresh id and a wait for its
 * reply. Most go through round_trip, which is given the reply type to decode, and hand back the
 * whole reply, one field of it or just success. The two chunk calls differ, since file bytes
 * travel in binary bodies: pull_file parses a binary reply, push_file encodes a binary request.
 * Both take an explicit offset, so a caller can move a large file piece by piece.
 */
#include "client/request_templates.h"
#include "protocol/binary_bodies.h"
#include "protocol/file_requests.h"

namespace quarn::client {

using protocol::FrameTag;

namespace {

// The replies that carry nothing but their id.
template <class Reply>
Status nothing_but(Result<Reply> reply) {
  // A failure returns from here with its error. On success the decoded reply is dropped, but the
  // caller still learns that it arrived and decoded.
  QUARN_TRY(reply);
  return {};
}

}  // namespace

Result<protocol::ListDirReply> DaemonClient::list_dir(const std::string& path) {
  return round_trip<protocol::ListDirReply>(FrameTag::ListDir, protocol::ListDir{next_request_id(), path});
}

Result<protocol::FsEntryInfo> DaemonClient::stat_path(const std::string& path) {
  QUARN_TRY_ASSIGN(auto reply, round_trip<protocol::StatPathReply>(FrameTag::StatPath, protocol::StatPath{next_request_id(), path}));
  return std::move(reply.entry);
}

Status DaemonClient::mkdir_path(const std::string& path) {
  return nothing_but(
      round_trip<protocol::MkdirPathReply>(FrameTag::MkdirPath, protocol::MkdirPath{next_request_id(), path}));
}

Status DaemonClient::remove_path(const std::string& path) {
  return nothing_but(round_trip<protocol::RemovePathReply>(FrameTag::RemovePath,
                                                           protocol::RemovePath{next_request_id(), path}));
}

Status DaemonClient::move_path(const std::string& src, const std::string& dst) {
  return nothing_but(round_trip<protocol::MovePathReply>(FrameTag::MovePath,
                                                         protocol::MovePath{next_request_id(), src, dst}));
}

Status DaemonClient::copy_path(const std::string& src, const std::string& dst) {
  return nothing_but(round_trip<protocol::CopyPathReply>(FrameTag::CopyPath,
                                                         protocol::CopyPath{next_request_id(), src, dst}));
}

Result<std::string> DaemonClient::request_current_dir() {
  QUARN_TRY_ASSIGN(auto reply, round_trip<protocol::CurrentDirReply>(FrameTag::CurrentDir,
                                                     protocol::CurrentDir{next_request_id()}));
  return std::move(reply.path);
}

Status DaemonClient::write_file(const std::string& path, std::string contents) {
  // The 32-bit counter's value, widened: the record's id is 64 bits.
  protocol::WriteFile record{next_request_id(), path, std::move(contents)};
  return nothing_but(round_trip<protocol::WriteFileReply>(FrameTag::WriteFile, record));
}

Result<protocol::PreviewFileReply> DaemonClient::preview_file(const std::string& path,
                                                              std::uint64_t max_bytes) {
  // The limit goes into the request as given; nothing here checks or caps it.
  return round_trip<protocol::PreviewFileReply>(FrameTag::PreviewFile,
                                                protocol::PreviewFile{next_request_id(), path, max_bytes});
}

Result<PulledChunk> DaemonClient::pull_file(const std::string& path, std::uint64_t offset,
                                            std::uint32_t len) {
  QUARN_TRY_ASSIGN(auto reply, json_request(FrameTag::PullFile, protocol::PullFile{next_request_id(), path, offset, len}));
  // The tag is tested before parsing, because an error reply has its own format and must not be
  // read as file data.
  if (reply.tag == FrameTag::Error) return error_reply_failure(reply);
  auto body = protocol::parse_pull_file_reply(reply.payload);
  if (!body) return fail("bad PullFileReply");
  // The data is copied into the chunk's own buffer, so it outlives the reply, which ends with this
  // call.
  return PulledChunk{body->id, body->eof, protocol::Bytes(body->data.begin(), body->data.end())};
}

Status DaemonClient::push_file(const std::string& path, std::uint64_t offset,
                               std::span<const std::uint8_t> data) {
  // Taken once and kept, because the request and its encoded body must carry the same id.
  std::uint32_t id = next_request_id();
  QUARN_TRY_ASSIGN(auto reply, request(id, FrameTag::PushFile, protocol::encode_push_file(id, offset, path, data)));
  return nothing_but(decode_reply<protocol::PushFileReply>(reply));
}

}  // namespace quarn::client
