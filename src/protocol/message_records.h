/*
 * Maps a frame tag to its body record at compile time: the table's rows each become one
 * specialization, and RecordOf reads the type back.
 */
#pragma once
// The body record of every frame kind, by tag, from message_table.h.

#include "protocol/binary_bodies.h"
#include "protocol/error_reply.h"
#include "protocol/file_replies.h"
#include "protocol/file_requests.h"
#include "protocol/frame_tag.h"
#include "protocol/handshake.h"
#include "protocol/listing.h"
#include "protocol/pairing.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"

namespace quarn::protocol {

template <FrameTag Tag>
struct MessageRecord;

// The byte and codec columns are ignored here: the List row gives OpOnly, and PairHello, which has
// no body record, gives void.
#define QUARN_MESSAGE_RECORD(name, byte, record_type, codec) \
  template <>                                                \
  struct MessageRecord<FrameTag::name> {                     \
    using type = record_type;                                \
  };
QUARN_ALL_MESSAGES(QUARN_MESSAGE_RECORD)
#undef QUARN_MESSAGE_RECORD

template <FrameTag Tag>
using RecordOf = typename MessageRecord<Tag>::type;

}  // namespace quarn::protocol
