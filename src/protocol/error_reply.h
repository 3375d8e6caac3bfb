#pragma once
// The answer that a request failed (frame tag Error), and the whole
// vocabulary of codes and messages with the id each one carries.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json.h"
#include "protocol/frame_tag.h"

namespace quarn::protocol {

struct ErrorReply {
  static constexpr FrameTag frame_tag = FrameTag::Error;
  std::uint32_t id = 0;
  std::string code;
  std::string msg;
  static constexpr auto json_record() {
    return json::record("ErrorReply", json::field("id", &ErrorReply::id),
                        json::field("code", &ErrorReply::code),
                        json::field("msg", &ErrorReply::msg));
  }
  bool operator==(const ErrorReply&) const = default;
};

namespace error_code {
inline constexpr std::string_view protocol = "protocol";
inline constexpr std::string_view proto = "proto";
inline constexpr std::string_view nosession = "nosession";
inline constexpr std::string_view io = "io";
inline constexpr std::string_view fs = "fs";
inline constexpr std::string_view decode = "decode";
inline constexpr std::string_view unimplemented = "unimplemented";
inline constexpr std::string_view unsupported = "unsupported";
inline constexpr std::string_view unauthorized = "unauthorized";
}  // namespace error_code

// The id an error reply carries for a 64-bit request id: the id when it fits
// 32 bits, else 0.
constexpr std::uint32_t error_reply_id(std::uint64_t id) {
  return id <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(id) : 0;
}

namespace errors {

// Handshake: the connection ends after these.
ErrorReply expected_hello();
ErrorReply bad_hello();
ErrorReply proto_mismatch(std::uint32_t id);
// A node's answer to a device whose key it does not accept (for one it let
// in only to pair); the text holds "worker rejected key", as a refusal's does.
ErrorReply device_refused(std::uint32_t id);

// A valid tag the daemon does not serve as a request.
ErrorReply unexpected_tag();
// Stats and Foreground; BeginPair. The id is the body's read as OpOnly, or 0.
ErrorReply reserved_for_v2(std::span<const std::uint8_t> body);
ErrorReply pairing_unsupported(std::span<const std::uint8_t> body);

// A body that does not read: "bad " and the record's name, id 0.
ErrorReply bad_body(std::string_view record_name);

ErrorReply bad_uuid(std::uint32_t id);
ErrorReply unknown_uuid(std::uint32_t id);
// Spawn could not open the terminal, start the program or take its input.
ErrorReply spawn_failed(std::uint32_t id, std::string_view detail);
ErrorReply chunk_exceeds_max_chunk(std::uint32_t id);

// Failures of a file operation; `detail` is the underlying failure's text.
enum class FileFailure {
  list_directory,     // io  "cannot list directory: {}"
  stat_path,          // fs  "cannot stat path: {}"
  create_dir,         // fs  "cannot create dir: {}"
  delete_path,        // fs  "cannot delete: {}"
  rename,             // fs  "cannot rename: {}"
  copy,               // fs  "cannot copy: {}"
  open_file,          // fs  "cannot open file: {}"   PullFile, PushFile
  pull_stat_file,     // fs  "cannot stat file: {}"
  seek_file,          // fs  "cannot seek file: {}"   PullFile, PushFile
  pull_read_file,     // fs  "cannot read file: {}"
  push_write_file,    // fs  "cannot write file: {}"
  preview_stat_file,  // io  "cannot stat file: {}"
  preview_read_file,  // io  "cannot read file: {}"
  base64_decode,      // decode "base64 decode failed: {}"
  temp_write,         // io  "temp write failed: {}"
};
ErrorReply file_failure(FileFailure failure, std::uint32_t id, std::string_view detail);
// WriteFile's own: its 64-bit id goes through error_reply_id.
ErrorReply write_file_failed(std::uint64_t id, std::string_view detail);

// A reply too large for one frame, sent in its place so the client's request
// still gets an answer.
ErrorReply reply_too_large(std::uint32_t id);

// The end of an Input that the session's input queue had no room for. Input
// carries no id, so the writer that typed it hears it with id 0, naming the
// session: "input refused for {uuid}: {n} bytes not delivered, the program
// is not reading its input".
ErrorReply input_refused(std::string_view uuid, std::uint64_t bytes);

struct InputRefusal {
  std::string uuid;
  std::uint64_t bytes = 0;
};
// What an input_refused reply says; nothing for any other reply.
std::optional<InputRefusal> read_input_refused(const ErrorReply& reply);

}  // namespace errors

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::ErrorReply);
