#include "json/json.h"
#include "protocol/handshake.h"
#include "protocol/id_only.h"
#include "protocol/listing.h"
#include "protocol/pairing.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"
#include "protocol/error_reply.h"
#include "protocol/file_replies.h"
#include "protocol/file_requests.h"

// The one place where the protocol records' reading and writing is compiled.
QUARN_JSON_INSTANTIATE(quarn::protocol::Hello);
QUARN_JSON_INSTANTIATE(quarn::protocol::SystemInfo);
QUARN_JSON_INSTANTIATE(quarn::protocol::HelloOk);
QUARN_JSON_INSTANTIATE(quarn::protocol::IdOnly);
QUARN_JSON_INSTANTIATE(quarn::protocol::SessionInfo);
QUARN_JSON_INSTANTIATE(quarn::protocol::ListReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::PeerStatus);
QUARN_JSON_INSTANTIATE(quarn::protocol::PeersStatusReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::PairChallenge);
QUARN_JSON_INSTANTIATE(quarn::protocol::PairProof);
QUARN_JSON_INSTANTIATE(quarn::protocol::PairResult);
QUARN_JSON_INSTANTIATE(quarn::protocol::Spawned);
QUARN_JSON_INSTANTIATE(quarn::protocol::Attached);
QUARN_JSON_INSTANTIATE(quarn::protocol::Exited);
QUARN_JSON_INSTANTIATE(quarn::protocol::Ack);
QUARN_JSON_INSTANTIATE(quarn::protocol::WriterChanged);
QUARN_JSON_INSTANTIATE(quarn::protocol::Spawn);
QUARN_JSON_INSTANTIATE(quarn::protocol::Attach);
QUARN_JSON_INSTANTIATE(quarn::protocol::Resize);
QUARN_JSON_INSTANTIATE(quarn::protocol::Detach);
QUARN_JSON_INSTANTIATE(quarn::protocol::Kill);
QUARN_JSON_INSTANTIATE(quarn::protocol::TakeWrite);
QUARN_JSON_INSTANTIATE(quarn::protocol::ReleaseWrite);
QUARN_JSON_INSTANTIATE(quarn::protocol::OpOnly);
QUARN_JSON_INSTANTIATE(quarn::protocol::ErrorReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::FsEntryInfo);
QUARN_JSON_INSTANTIATE(quarn::protocol::ListDirReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::PreviewFileReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::StatPathReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::WriteFileReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::MovePathReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::RemovePathReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::PushFileReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::MkdirPathReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::CopyPathReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::WriteTempFileReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::CurrentDirReply);
QUARN_JSON_INSTANTIATE(quarn::protocol::ListDir);
QUARN_JSON_INSTANTIATE(quarn::protocol::StatPath);
QUARN_JSON_INSTANTIATE(quarn::protocol::MkdirPath);
QUARN_JSON_INSTANTIATE(quarn::protocol::RemovePath);
QUARN_JSON_INSTANTIATE(quarn::protocol::MovePath);
QUARN_JSON_INSTANTIATE(quarn::protocol::CopyPath);
QUARN_JSON_INSTANTIATE(quarn::protocol::PullFile);
QUARN_JSON_INSTANTIATE(quarn::protocol::WriteFile);
QUARN_JSON_INSTANTIATE(quarn::protocol::CurrentDir);
QUARN_JSON_INSTANTIATE(quarn::protocol::PreviewFile);
QUARN_JSON_INSTANTIATE(quarn::protocol::WriteTempFile);
