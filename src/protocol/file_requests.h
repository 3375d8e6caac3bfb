/*
 * Gives each file operation a record type: its static frame_tag says which frame kind it travels
 * in, and json_record() ties each JSON key to the member it fills. Requests with only an id, or an
 * id and a path, are aliases of shared templates, and the others are spelled out here. The records
 * hold values and check nothing, so paths, lengths and limits are for the code that receives them
 * to judge.
 */
#pragma once
// The JSON file-operation requests. Every key is required; none carries "op".
// Records of one shape share a definition and stay distinct types, each with
// its own name in read errors and its own frame tag.

#include <cstdint>
#include <string>

#include "json/json.h"
#include "protocol/frame_tag.h"
#include "protocol/record_shapes.h"

namespace quarn::protocol {

using ListDir = IdPathRecord<"ListDir", FrameTag::ListDir>;
using StatPath = IdPathRecord<"StatPath", FrameTag::StatPath>;
using MkdirPath = IdPathRecord<"MkdirPath", FrameTag::MkdirPath>;
using RemovePath = IdPathRecord<"RemovePath", FrameTag::RemovePath>;

// Both paths are plain strings, so swapping them still compiles. MovePath{7, "/a", "/b"} carries
// "src" as "/a" and "dst" as "/b".
template <RecordName Name, FrameTag Tag>
struct SrcDstRequest {
  static constexpr FrameTag frame_tag = Tag;
  std::uint32_t id = 0;
  std::string src;
  std::string dst;
  static constexpr auto json_record() {
    return json::record(Name.text, json::field("id", &SrcDstRequest::id),
                        json::field("src", &SrcDstRequest::src),
                        json::field("dst", &SrcDstRequest::dst));
  }
};
using MovePath = SrcDstRequest<"MovePath", FrameTag::MovePath>;
using CopyPath = SrcDstRequest<"CopyPath", FrameTag::CopyPath>;

struct PullFile {
  static constexpr FrameTag frame_tag = FrameTag::PullFile;
  std::uint32_t id = 0;
  std::string path;
  // 64 bits against 32 for len: a position past 4294967295 can be given, but one request cannot
  // ask for a longer piece than that.
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  static constexpr auto json_record() {
    return json::record("PullFile", json::field("id", &PullFile::id),
                        json::field("path", &PullFile::path),
                        json::field("offset", &PullFile::offset),
                        json::field("len", &PullFile::len));
  }
};

// The id is the connection's 32-bit counter widened; an error reply to it
// can only carry ids that fit 32 bits (error_reply.h).
struct WriteFile {
  static constexpr FrameTag frame_tag = FrameTag::WriteFile;
  // An error reply returns 4294967295 unchanged but turns 4294967296 into 0, while WriteFileReply
  // echoes both in full.
  std::uint64_t id = 0;
  std::string path;
  // Travels as one JSON string in one frame, so the escaped text and the other keys together must
  // fit MAX_PAYLOAD.
  std::string contents;
  static constexpr auto json_record() {
    return json::record("WriteFile", json::field("id", &WriteFile::id),
                        json::field("path", &WriteFile::path),
                        json::field("contents", &WriteFile::contents));
  }
};

using CurrentDir = IdRecord<"CurrentDir", FrameTag::CurrentDir>;

struct PreviewFile {
  static constexpr FrameTag frame_tag = FrameTag::PreviewFile;
  std::uint32_t id = 0;
  std::string path;
  std::uint64_t maxBytes = 0;
  static constexpr auto json_record() {
    return json::record("PreviewFile", json::field("id", &PreviewFile::id),
                        json::field("path", &PreviewFile::path),
                        json::field("maxBytes", &PreviewFile::maxBytes));
  }
};

struct WriteTempFile {
  static constexpr FrameTag frame_tag = FrameTag::WriteTempFile;
  std::uint32_t id = 0;
  // Four characters carry three bytes, so 12 MiB of data becomes 16777216 characters, already one
  // more than MAX_PAYLOAD before the other keys are added.
  std::string dataB64;  // standard alphabet with padding
  std::string ext;
  static constexpr auto json_record() {
    return json::record("WriteTempFile", json::field("id", &WriteTempFile::id),
                        json::field("dataB64", &WriteTempFile::dataB64),
                        json::field("ext", &WriteTempFile::ext));
  }
};

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::ListDir);
QUARN_JSON_EXTERN(quarn::protocol::StatPath);
QUARN_JSON_EXTERN(quarn::protocol::MkdirPath);
QUARN_JSON_EXTERN(quarn::protocol::RemovePath);
QUARN_JSON_EXTERN(quarn::protocol::MovePath);
QUARN_JSON_EXTERN(quarn::protocol::CopyPath);
QUARN_JSON_EXTERN(quarn::protocol::PullFile);
QUARN_JSON_EXTERN(quarn::protocol::WriteFile);
QUARN_JSON_EXTERN(quarn::protocol::CurrentDir);
QUARN_JSON_EXTERN(quarn::protocol::PreviewFile);
QUARN_JSON_EXTERN(quarn::protocol::WriteTempFile);
