#include "json/json.h"
#include "protocol/id_only.h"
#include "protocol/message_records.h"

// The one place where the protocol records' reading and writing is compiled:
// each table row's own record, then the records that several rows share or
// that sit inside others.
#define QUARN_CODEC_json(record) QUARN_JSON_INSTANTIATE(quarn::protocol::record);
#define QUARN_CODEC_shared(record)
#define QUARN_CODEC_binary(record)
#define QUARN_CODEC_none(record)
#define QUARN_CODEC_OF_ROW(name, byte, record, codec) QUARN_CODEC_##codec(record)
QUARN_ALL_MESSAGES(QUARN_CODEC_OF_ROW)

QUARN_JSON_INSTANTIATE(quarn::protocol::OpOnly);
QUARN_JSON_INSTANTIATE(quarn::protocol::IdOnly);
QUARN_JSON_INSTANTIATE(quarn::protocol::SystemInfo);
QUARN_JSON_INSTANTIATE(quarn::protocol::SessionInfo);
QUARN_JSON_INSTANTIATE(quarn::protocol::PeerStatus);
QUARN_JSON_INSTANTIATE(quarn::protocol::FsEntryInfo);
