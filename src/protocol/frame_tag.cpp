#include "protocol/frame_tag.h"

#include <array>
#include <string>

namespace quarn::protocol {

namespace {

struct TagName {
  FrameTag tag;
  std::string_view name;
};

constexpr TagName kTags[] = {
    {FrameTag::Hello, "Hello"},
    {FrameTag::Spawn, "Spawn"},
    {FrameTag::Attach, "Attach"},
    {FrameTag::Input, "Input"},
    {FrameTag::Resize, "Resize"},
    {FrameTag::Detach, "Detach"},
    {FrameTag::Kill, "Kill"},
    {FrameTag::KillAll, "KillAll"},
    {FrameTag::List, "List"},
    {FrameTag::Shutdown, "Shutdown"},
    {FrameTag::Stats, "Stats"},
    {FrameTag::Foreground, "Foreground"},
    {FrameTag::BeginPair, "BeginPair"},
    {FrameTag::PairHello, "PairHello"},
    {FrameTag::PairProof, "PairProof"},
    {FrameTag::TakeWrite, "TakeWrite"},
    {FrameTag::ReleaseWrite, "ReleaseWrite"},
    {FrameTag::WriteTempFile, "WriteTempFile"},
    {FrameTag::ListDir, "ListDir"},
    {FrameTag::PreviewFile, "PreviewFile"},
    {FrameTag::CurrentDir, "CurrentDir"},
    {FrameTag::PeersStatus, "PeersStatus"},
    {FrameTag::WriteFile, "WriteFile"},
    {FrameTag::MovePath, "MovePath"},
    {FrameTag::RemovePath, "RemovePath"},
    {FrameTag::StatPath, "StatPath"},
    {FrameTag::PullFile, "PullFile"},
    {FrameTag::PushFile, "PushFile"},
    {FrameTag::MkdirPath, "MkdirPath"},
    {FrameTag::CopyPath, "CopyPath"},
    {FrameTag::HelloOk, "HelloOk"},
    {FrameTag::Spawned, "Spawned"},
    {FrameTag::Attached, "Attached"},
    {FrameTag::Scrollback, "Scrollback"},
    {FrameTag::PtyOutput, "PtyOutput"},
    {FrameTag::Exited, "Exited"},
    {FrameTag::Ack, "Ack"},
    {FrameTag::Error, "Error"},
    {FrameTag::ListReply, "ListReply"},
    {FrameTag::PairToken, "PairToken"},
    {FrameTag::PairStatus, "PairStatus"},
    {FrameTag::PairChallenge, "PairChallenge"},
    {FrameTag::PairResult, "PairResult"},
    {FrameTag::WriterChanged, "WriterChanged"},
    {FrameTag::WriteTempFileReply, "WriteTempFileReply"},
    {FrameTag::ListDirReply, "ListDirReply"},
    {FrameTag::PreviewFileReply, "PreviewFileReply"},
    {FrameTag::CurrentDirReply, "CurrentDirReply"},
    {FrameTag::PeersStatusReply, "PeersStatusReply"},
    {FrameTag::WriteFileReply, "WriteFileReply"},
    {FrameTag::MovePathReply, "MovePathReply"},
    {FrameTag::RemovePathReply, "RemovePathReply"},
    {FrameTag::StatPathReply, "StatPathReply"},
    {FrameTag::PullFileReply, "PullFileReply"},
    {FrameTag::PushFileReply, "PushFileReply"},
    {FrameTag::MkdirPathReply, "MkdirPathReply"},
    {FrameTag::CopyPathReply, "CopyPathReply"},
};

// Indexed by byte: the name, empty for bytes that are no kind.
constexpr std::array<std::string_view, 256> kNameByByte = [] {
  std::array<std::string_view, 256> names{};
  for (const TagName& t : kTags) names[static_cast<std::uint8_t>(t.tag)] = t.name;
  return names;
}();

}  // namespace

IoResult<FrameTag> frame_tag_try_from(std::uint8_t byte) {
  if (kNameByByte[byte].empty()) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string message = "unknown frame tag 0x";
    message += kHex[byte >> 4];
    message += kHex[byte & 0xF];
    return io_fail(IoErrorKind::invalid_data, std::move(message));
  }
  return static_cast<FrameTag>(byte);
}

std::string_view to_string(FrameTag tag) {
  std::string_view name = kNameByByte[static_cast<std::uint8_t>(tag)];
  return name.empty() ? std::string_view("unknown") : name;
}

}  // namespace quarn::protocol
