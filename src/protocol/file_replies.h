#pragma once
// The JSON file-operation replies and FsEntryInfo. Every key is required but
// "parent". The front-end forms are written afresh from the decoded record,
// so keys the reader skipped are gone and an absent parent is null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "protocol/frame_tag.h"
#include "protocol/record_shapes.h"

namespace quarn::protocol {

struct FsEntryInfo {
  std::string name;
  std::string path;
  bool isDir = false;
  std::uint64_t size = 0;  // 0 for a directory
  static constexpr auto json_record() {
    return json::record("FsEntryInfo", json::field("name", &FsEntryInfo::name),
                        json::field("path", &FsEntryInfo::path),
                        json::field("isDir", &FsEntryInfo::isDir),
                        json::field("size", &FsEntryInfo::size));
  }
};

using MovePathReply = IdRecord<"MovePathReply", FrameTag::MovePathReply>;
using RemovePathReply = IdRecord<"RemovePathReply", FrameTag::RemovePathReply>;
using PushFileReply = IdRecord<"PushFileReply", FrameTag::PushFileReply>;
using MkdirPathReply = IdRecord<"MkdirPathReply", FrameTag::MkdirPathReply>;
using CopyPathReply = IdRecord<"CopyPathReply", FrameTag::CopyPathReply>;

using WriteTempFileReply = IdPathRecord<"WriteTempFileReply", FrameTag::WriteTempFileReply>;
using CurrentDirReply = IdPathRecord<"CurrentDirReply", FrameTag::CurrentDirReply>;

// In the array form all four elements are needed, null for no parent.
struct ListDirReply {
  static constexpr FrameTag frame_tag = FrameTag::ListDirReply;
  std::uint32_t id = 0;
  std::string path;
  std::optional<std::string> parent;
  std::vector<FsEntryInfo> entries;
  static constexpr auto json_record() {
    return json::record("ListDirReply", json::field("id", &ListDirReply::id),
                        json::field("path", &ListDirReply::path),
                        json::field("parent", &ListDirReply::parent),
                        json::field("entries", &ListDirReply::entries));
  }
};

struct PreviewFileReply {
  static constexpr FrameTag frame_tag = FrameTag::PreviewFileReply;
  std::uint32_t id = 0;
  std::string content;  // empty when tooLarge or binary
  std::uint64_t size = 0;
  bool tooLarge = false;
  bool binary = false;
  static constexpr auto json_record() {
    using P = PreviewFileReply;
    return json::record("PreviewFileReply", json::field("id", &P::id),
                        json::field("content", &P::content), json::field("size", &P::size),
                        json::field("tooLarge", &P::tooLarge), json::field("binary", &P::binary));
  }
};

struct StatPathReply {
  static constexpr FrameTag frame_tag = FrameTag::StatPathReply;
  std::uint32_t id = 0;
  FsEntryInfo entry;
  static constexpr auto json_record() {
    return json::record("StatPathReply", json::field("id", &StatPathReply::id),
                        json::field("entry", &StatPathReply::entry));
  }
};

struct WriteFileReply {
  static constexpr FrameTag frame_tag = FrameTag::WriteFileReply;
  std::uint64_t id = 0;  // the WriteFile's id, echoed in full
  static constexpr auto json_record() {
    return json::record("WriteFileReply", json::field("id", &WriteFileReply::id));
  }
};

// Front-end results of the file commands. The list, stat and preview
// results are the records themselves; these are the ones that differ.
template <RecordName Name, FrameTag Tag>
std::string frontend_id_json(const IdRecord<Name, Tag>& reply) {
  return json::write(reply);
}
// fs_current_dir and stage_image hand on the path alone, as a JSON string.
template <RecordName Name, FrameTag Tag>
std::string frontend_path_json(const IdPathRecord<Name, Tag>& reply) {
  return json::write(reply.path);
}
// fs_write_file does not pass its reply on.
inline std::string frontend_write_file_json(const WriteFileReply&) { return "null"; }

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::FsEntryInfo);
QUARN_JSON_EXTERN(quarn::protocol::ListDirReply);
QUARN_JSON_EXTERN(quarn::protocol::PreviewFileReply);
QUARN_JSON_EXTERN(quarn::protocol::StatPathReply);
QUARN_JSON_EXTERN(quarn::protocol::WriteFileReply);
QUARN_JSON_EXTERN(quarn::protocol::MovePathReply);
QUARN_JSON_EXTERN(quarn::protocol::RemovePathReply);
QUARN_JSON_EXTERN(quarn::protocol::PushFileReply);
QUARN_JSON_EXTERN(quarn::protocol::MkdirPathReply);
QUARN_JSON_EXTERN(quarn::protocol::CopyPathReply);
QUARN_JSON_EXTERN(quarn::protocol::WriteTempFileReply);
QUARN_JSON_EXTERN(quarn::protocol::CurrentDirReply);
