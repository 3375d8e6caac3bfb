#pragma once
// Every frame kind, one list per family. A row is X(name, tag byte, body
// record, codec): the FrameTag enumerator and its name, the record its body
// reads as, and how that record's codec is compiled —
//   json    the record is this row's own; its JSON codec is compiled once
//   shared  the record serves several rows; it is compiled once among
//           json_instances.cpp's shared records
//   binary  the body is a binary layout read by binary_bodies.h
//   none    no body record
// A program serving a family names its handlers by the tag, so that adding a
// request is its row here, its record and its handler.

// The opening exchange of every connection.
#define QUARN_HANDSHAKE_MESSAGES(X) \
  X(Hello, 1, Hello, json)          \
  X(HelloOk, 128, HelloOk, json)

// Requests of sessions and of the daemon as a whole.
#define QUARN_SESSION_REQUESTS(X)               \
  X(Spawn, 2, Spawn, json)                      \
  X(Attach, 3, Attach, json)                    \
  X(Input, 4, SessionBodyView, binary)          \
  X(Resize, 5, Resize, json)                    \
  X(Detach, 6, Detach, json)                    \
  X(Kill, 7, Kill, json)                        \
  X(KillAll, 8, OpOnly, shared)                 \
  X(List, 9, OpOnly, shared)                    \
  X(Shutdown, 10, OpOnly, shared)               \
  X(Stats, 11, OpOnly, shared)                  \
  X(Foreground, 12, OpOnly, shared)             \
  X(BeginPair, 13, OpOnly, shared)              \
  X(TakeWrite, 17, TakeWrite, json)             \
  X(ReleaseWrite, 18, ReleaseWrite, json)       \
  X(PeersStatus, 24, OpOnly, shared)

// The pairing exchange on its own stream.
#define QUARN_PAIRING_MESSAGES(X)            \
  X(PairHello, 14, void, none)               \
  X(PairProof, 16, PairProof, json)          \
  X(PairToken, 137, void, none)              \
  X(PairStatus, 138, void, none)             \
  X(PairChallenge, 139, PairChallenge, json) \
  X(PairResult, 140, PairResult, json)

// Requests of the file service.
#define QUARN_FILE_REQUESTS(X)                 \
  X(WriteTempFile, 20, WriteTempFile, json)    \
  X(ListDir, 21, ListDir, json)                \
  X(PreviewFile, 22, PreviewFile, json)        \
  X(CurrentDir, 23, CurrentDir, json)          \
  X(WriteFile, 25, WriteFile, json)            \
  X(MovePath, 27, MovePath, json)              \
  X(RemovePath, 28, RemovePath, json)          \
  X(StatPath, 29, StatPath, json)              \
  X(PullFile, 30, PullFile, json)              \
  X(PushFile, 31, PushFileView, binary)        \
  X(MkdirPath, 32, MkdirPath, json)            \
  X(CopyPath, 33, CopyPath, json)

// Replies and events of sessions.
#define QUARN_SESSION_REPLIES(X)                  \
  X(Spawned, 129, Spawned, json)                  \
  X(Attached, 130, Attached, json)                \
  X(Scrollback, 131, SessionBodyView, binary)     \
  X(PtyOutput, 132, SessionBodyView, binary)      \
  X(Exited, 133, Exited, json)                    \
  X(Ack, 134, Ack, json)                          \
  X(Error, 135, ErrorReply, json)                 \
  X(ListReply, 136, ListReply, json)              \
  X(WriterChanged, 141, WriterChanged, json)      \
  X(PeersStatusReply, 147, PeersStatusReply, json)

// Replies of the file service.
#define QUARN_FILE_REPLIES(X)                           \
  X(WriteTempFileReply, 143, WriteTempFileReply, json)  \
  X(ListDirReply, 144, ListDirReply, json)              \
  X(PreviewFileReply, 145, PreviewFileReply, json)      \
  X(CurrentDirReply, 146, CurrentDirReply, json)        \
  X(WriteFileReply, 148, WriteFileReply, json)          \
  X(MovePathReply, 150, MovePathReply, json)            \
  X(RemovePathReply, 151, RemovePathReply, json)        \
  X(StatPathReply, 152, StatPathReply, json)            \
  X(PullFileReply, 153, PullFileReplyView, binary)      \
  X(PushFileReply, 154, PushFileReply, json)            \
  X(MkdirPathReply, 155, MkdirPathReply, json)          \
  X(CopyPathReply, 156, CopyPathReply, json)

#define QUARN_ALL_MESSAGES(X) \
  QUARN_HANDSHAKE_MESSAGES(X) \
  QUARN_SESSION_REQUESTS(X)   \
  QUARN_PAIRING_MESSAGES(X)   \
  QUARN_FILE_REQUESTS(X)      \
  QUARN_SESSION_REPLIES(X)    \
  QUARN_FILE_REPLIES(X)
