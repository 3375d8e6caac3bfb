#pragma once
// The message kind carried in every frame's tag byte. Requests use 1-33,
// replies and events 128-156; the gaps are not kinds at all.

#include <cstdint>
#include <string_view>

#include "protocol/io_error.h"

namespace quarn::protocol {

enum class FrameTag : std::uint8_t {
  Hello = 1,
  Spawn = 2,
  Attach = 3,
  Input = 4,
  Resize = 5,
  Detach = 6,
  Kill = 7,
  KillAll = 8,
  List = 9,
  Shutdown = 10,
  Stats = 11,
  Foreground = 12,
  BeginPair = 13,
  PairHello = 14,
  PairProof = 16,
  TakeWrite = 17,
  ReleaseWrite = 18,
  WriteTempFile = 20,
  ListDir = 21,
  PreviewFile = 22,
  CurrentDir = 23,
  PeersStatus = 24,
  WriteFile = 25,
  MovePath = 27,
  RemovePath = 28,
  StatPath = 29,
  PullFile = 30,
  PushFile = 31,
  MkdirPath = 32,
  CopyPath = 33,
  HelloOk = 128,
  Spawned = 129,
  Attached = 130,
  Scrollback = 131,
  PtyOutput = 132,
  Exited = 133,
  Ack = 134,
  Error = 135,
  ListReply = 136,
  PairToken = 137,
  PairStatus = 138,
  PairChallenge = 139,
  PairResult = 140,
  WriterChanged = 141,
  WriteTempFileReply = 143,
  ListDirReply = 144,
  PreviewFileReply = 145,
  CurrentDirReply = 146,
  PeersStatusReply = 147,
  WriteFileReply = 148,
  MovePathReply = 150,
  RemovePathReply = 151,
  StatPathReply = 152,
  PullFileReply = 153,
  PushFileReply = 154,
  MkdirPathReply = 155,
  CopyPathReply = 156,
};

// The tag for a byte of the valid set, else an invalid_data error
// "unknown frame tag 0x0f" (two lower-case hex digits).
IoResult<FrameTag> frame_tag_try_from(std::uint8_t byte);

// The kind's name ("KillAll", "Error"); "unknown" for a value outside the
// valid set, which only a cast can produce.
std::string_view to_string(FrameTag tag);

constexpr std::uint8_t to_byte(FrameTag tag) { return static_cast<std::uint8_t>(tag); }

}  // namespace quarn::protocol
