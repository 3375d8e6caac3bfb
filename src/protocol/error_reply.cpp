/*
 * Builds the protocol's error replies and reads one of them back. Every reply is assembled by
 * make, directly or through with_detail, which joins a fixed prefix to a detail text. The id comes
 * from the caller, is decoded from the request body, or is 0 where the reply is tied to no request
 * id. input_refused and read_input_refused are a pair: the session's uuid and the byte count
 * travel only inside the message text, so the writer's format and the reader's checks must change
 * together.
 */
#include "protocol/error_reply.h"

#include <charconv>

#include "protocol/frame_codec.h"
#include "protocol/json_frame.h"
#include "protocol/session_requests.h"

namespace quarn::protocol::errors {

namespace {

ErrorReply make(std::uint32_t id, std::string_view code, std::string msg) {
  return ErrorReply{id, std::string(code), std::move(msg)};
}

ErrorReply with_detail(std::uint32_t id, std::string_view code, std::string_view prefix,
                       std::string_view detail) {
  std::string msg(prefix);
  msg += detail;
  return make(id, code, std::move(msg));
}

// Decodes just enough of a request to answer it under its own id; a body that does not decode
// gives 0, so the refusal is still sent.
std::uint32_t op_only_id(std::span<const std::uint8_t> body) {
  auto op = decode_json<OpOnly>(body);
  return op ? op->id : 0;
}

}  // namespace

ErrorReply expected_hello() { return make(0, error_code::protocol, "expected Hello"); }
ErrorReply bad_hello() { return make(0, error_code::protocol, "bad Hello"); }
ErrorReply proto_mismatch(std::uint32_t id) {
  return make(id, error_code::proto, "proto mismatch");
}
ErrorReply device_refused(std::uint32_t id) {
  return make(id, error_code::unauthorized, "worker rejected key: this device is not paired with the node");
}
ErrorReply unexpected_tag() { return make(0, error_code::protocol, "unexpected tag"); }

ErrorReply reserved_for_v2(std::span<const std::uint8_t> body) {
  return make(op_only_id(body), error_code::unimplemented, "reserved for v2");
}

ErrorReply pairing_unsupported(std::span<const std::uint8_t> body) {
  return make(op_only_id(body), error_code::unsupported,
              "pairing is not supported on the local Windows daemon");
}

// The reply has no request id to offer, so the record's name in the text is what tells the
// receiver which body was bad.
ErrorReply bad_body(std::string_view record_name) {
  return with_detail(0, error_code::protocol, "bad ", record_name);
}

ErrorReply bad_uuid(std::uint32_t id) { return make(id, error_code::protocol, "bad uuid"); }
ErrorReply unknown_uuid(std::uint32_t id) {
  return make(id, error_code::nosession, "unknown uuid");
}
ErrorReply spawn_failed(std::uint32_t id, std::string_view detail) {
  return make(id, error_code::io, std::string(detail));
}
ErrorReply chunk_exceeds_max_chunk(std::uint32_t id) {
  return make(id, error_code::protocol, "chunk exceeds MAX_CHUNK");
}

// Picks code and prefix by the operation that failed, not by the wording alone: pull_stat_file and
// preview_stat_file share the prefix "cannot stat file: " but answer with fs and io. A new
// FileFailure value needs its own case here.
ErrorReply file_failure(FileFailure failure, std::uint32_t id, std::string_view detail) {
  struct Text {
    std::string_view code;
    std::string_view prefix;
  };
  auto text = [failure]() -> Text {
    switch (failure) {
      case FileFailure::list_directory: return {error_code::io, "cannot list directory: "};
      case FileFailure::stat_path: return {error_code::fs, "cannot stat path: "};
      case FileFailure::create_dir: return {error_code::fs, "cannot create dir: "};
      case FileFailure::delete_path: return {error_code::fs, "cannot delete: "};
      case FileFailure::rename: return {error_code::fs, "cannot rename: "};
      case FileFailure::copy: return {error_code::fs, "cannot copy: "};
      case FileFailure::open_file: return {error_code::fs, "cannot open file: "};
      case FileFailure::pull_stat_file: return {error_code::fs, "cannot stat file: "};
      case FileFailure::seek_file: return {error_code::fs, "cannot seek file: "};
      case FileFailure::pull_read_file: return {error_code::fs, "cannot read file: "};
      case FileFailure::push_write_file: return {error_code::fs, "cannot write file: "};
      case FileFailure::preview_stat_file: return {error_code::io, "cannot stat file: "};
      case FileFailure::preview_read_file: return {error_code::io, "cannot read file: "};
      case FileFailure::base64_decode: return {error_code::decode, "base64 decode failed: "};
      case FileFailure::temp_write: return {error_code::io, "temp write failed: "};
    }
    // Reached only by a value with no case above; the reply then carries the bare detail under the
    // io code.
    return {error_code::io, ""};
  }();
  return with_detail(id, text.code, text.prefix, detail);
}

// This request's id is 64 bits wide while a reply holds 32, so error_reply_id converts it first.
ErrorReply write_file_failed(std::uint64_t id, std::string_view detail) {
  return with_detail(error_reply_id(id), error_code::io, "cannot write file: ", detail);
}

ErrorReply reply_too_large(std::uint32_t id) {
  return make(id, error_code::io, kFrameTooLarge);
}

namespace {
// Used for writing and for recognising the message: a peer built with another wording would not
// have its refusals recognised.
constexpr std::string_view kInputRefusedHead = "input refused for ";
constexpr std::string_view kInputRefusedTail = " bytes not delivered, the program is not reading its input";
// The standard text form of a UUID: 32 hex digits and 4 hyphens.
constexpr std::size_t kUuidTextLength = 36;
}  // namespace

// The uuid is inserted as given, but read_input_refused finds the separator only after exactly 36
// characters, so a uuid of another length produces a reply that it does not recognise.
ErrorReply input_refused(std::string_view uuid, std::uint64_t bytes) {
  std::string msg(kInputRefusedHead);
  msg += uuid;
  msg += ": ";
  msg += std::to_string(bytes);
  msg += kInputRefusedTail;
  return make(0, error_code::io, std::move(msg));
}

std::optional<InputRefusal> read_input_refused(const ErrorReply& reply) {
  std::string_view msg = reply.msg;
  if (reply.id != 0 || reply.code != error_code::io || !msg.starts_with(kInputRefusedHead) ||
      !msg.ends_with(kInputRefusedTail)) {
    return std::nullopt;
  }
  msg.remove_prefix(kInputRefusedHead.size());
  msg.remove_suffix(kInputRefusedTail.size());
  // What is left should be the uuid, ": " and at least one more character, hence more than 38 in
  // all. The size test comes first because substr throws when its start lies past the end.
  if (msg.size() <= kUuidTextLength + 2 || msg.substr(kUuidTextLength, 2) != ": ") return std::nullopt;
  InputRefusal refusal{std::string(msg.substr(0, kUuidTextLength)), 0};
  std::string_view count = msg.substr(kUuidTextLength + 2);
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), refusal.bytes);
  // The number must use up the whole rest: "512" gives 512, while "512x" stops early and is turned
  // down. A count too large for the field fails through ec.
  if (ec != std::errc() || end != count.data() + count.size()) return std::nullopt;
  return refusal;
}

}  // namespace quarn::protocol::errors
