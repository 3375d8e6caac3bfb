#pragma once
// How every daemon answer leaves: encode the record behind its tag, wrap it
// as a shared OutFrame, offer it to the connection's queue without waiting.
// A full or closed queue drops it and the handler goes on as if it was sent.

#include <cstdint>
#include <string_view>

#include "protocol/binary_bodies.h"
#include "protocol/error_reply.h"
#include "protocol/file_replies.h"
#include "protocol/handshake.h"
#include "protocol/json_frame.h"
#include "protocol/listing.h"
#include "protocol/out_frame.h"
#include "protocol/session_replies.h"

namespace quarn::protocol {

// Every record with a fixed tag; the tag comes from the record's type, so a
// reply cannot leave under another reply's tag.
template <class Record>
Frame encode_record_frame(const Record& record) {
  return encode_json_frame(Record::frame_tag, record);
}

inline Frame encode_hello_ok_frame(const HelloOk& r) { return encode_record_frame(r); }
inline Frame encode_spawned_frame(const Spawned& r) { return encode_record_frame(r); }
inline Frame encode_attached_frame(const Attached& r) { return encode_record_frame(r); }
inline Frame encode_exited_frame(const Exited& r) { return encode_record_frame(r); }
inline Frame encode_ack_frame(const Ack& r) { return encode_record_frame(r); }
inline Frame encode_error_reply_frame(const ErrorReply& r) { return encode_record_frame(r); }
inline Frame encode_list_reply_frame(const ListReply& r) { return encode_record_frame(r); }
inline Frame encode_writer_changed_frame(const WriterChanged& r) { return encode_record_frame(r); }
inline Frame encode_list_dir_reply_frame(const ListDirReply& r) { return encode_record_frame(r); }
inline Frame encode_preview_file_reply_frame(const PreviewFileReply& r) {
  return encode_record_frame(r);
}
inline Frame encode_peers_status_reply_frame(const PeersStatusReply& r) {
  return encode_record_frame(r);
}
inline Frame encode_write_file_reply_frame(const WriteFileReply& r) {
  return encode_record_frame(r);
}
inline Frame encode_stat_path_reply_frame(const StatPathReply& r) { return encode_record_frame(r); }
// WriteTempFileReply (143) and CurrentDirReply (146).
template <RecordName Name, FrameTag Tag>
Frame encode_path_reply_frame(const IdPathRecord<Name, Tag>& r) {
  return encode_record_frame(r);
}
// MovePathReply, RemovePathReply, PushFileReply, MkdirPathReply, CopyPathReply.
template <RecordName Name, FrameTag Tag>
Frame encode_id_reply_frame(const IdRecord<Name, Tag>& r) {
  return encode_record_frame(r);
}

// Queues one frame without waiting. A frame too large for the wire is
// replaced by an error reply carrying `error_id`, so the request is still
// answered and the writer never meets a frame it must refuse. False when
// the queue dropped it.
bool send_frame(const FrameSender& sender, Frame frame, std::uint32_t error_id);

template <class Record>
void send_reply(const FrameSender& sender, const Record& record) {
  send_frame(sender, encode_record_frame(record), error_reply_id(record.id));
}

// The reply comes from the vocabulary in error_reply.h.
void send_error_reply(const FrameSender& sender, const ErrorReply& reply);

inline void send_spawned(const FrameSender& s, const Spawned& r) { send_reply(s, r); }
inline void send_attached(const FrameSender& s, const Attached& r) { send_reply(s, r); }
inline void send_ack(const FrameSender& s, std::uint32_t id) { send_reply(s, Ack{id, true}); }
inline void send_list_reply(const FrameSender& s, const ListReply& r) { send_reply(s, r); }
inline void send_list_dir_reply(const FrameSender& s, const ListDirReply& r) { send_reply(s, r); }
inline void send_preview_file_reply(const FrameSender& s, const PreviewFileReply& r) {
  send_reply(s, r);
}
template <RecordName Name, FrameTag Tag>
void send_path_reply(const FrameSender& s, const IdPathRecord<Name, Tag>& r) {
  send_reply(s, r);
}
inline void send_write_file_reply(const FrameSender& s, const WriteFileReply& r) {
  send_reply(s, r);
}
inline void send_stat_path_reply(const FrameSender& s, const StatPathReply& r) {
  send_reply(s, r);
}
template <RecordName Name, FrameTag Tag>
void send_id_reply(const FrameSender& s, const IdRecord<Name, Tag>& r) {
  send_reply(s, r);
}
// A PullFileReply body built by encode_pull_file_reply.
void send_pull_data(const FrameSender& sender, Bytes body);

}  // namespace quarn::protocol
