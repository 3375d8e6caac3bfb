#pragma once
// What the daemon tells a client about its sessions: the replies Spawned,
// Attached and Ack, and the events Exited and WriterChanged (id always 0).
// ErrorReply lives in error_reply.h.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "protocol/frame_tag.h"

namespace quarn::protocol {

// "shellPid" may be null but, in the array form, not left off.
struct Spawned {
  static constexpr FrameTag frame_tag = FrameTag::Spawned;
  std::uint32_t id = 0;
  std::string uuid;  // the request's text, as received
  std::optional<std::uint32_t> shellPid;
  bool reused = false;
  static constexpr auto json_record() {
    using S = Spawned;
    return json::record("Spawned", json::field("id", &S::id), json::field("uuid", &S::uuid),
                        json::field("shellPid", &S::shellPid), json::field("reused", &S::reused));
  }
};

// The array form may end after "toOffset".
struct Attached {
  static constexpr FrameTag frame_tag = FrameTag::Attached;
  std::uint32_t id = 0;
  std::string uuid;  // the request's text, as received
  std::optional<std::uint32_t> shellPid;
  std::uint64_t fromOffset = 0;
  std::uint64_t toOffset = 0;
  std::optional<std::string> epoch;
  bool reset = false;
  std::uint64_t droppedBytes = 0;
  static constexpr auto json_record() {
    using A = Attached;
    return json::record("Attached", json::field("id", &A::id), json::field("uuid", &A::uuid),
                        json::field("shellPid", &A::shellPid),
                        json::field("fromOffset", &A::fromOffset),
                        json::field("toOffset", &A::toOffset),
                        json::field("epoch", &A::epoch, json::defaulted),
                        json::field("reset", &A::reset, json::defaulted),
                        json::field("droppedBytes", &A::droppedBytes, json::defaulted));
  }
};

struct Exited {
  static constexpr FrameTag frame_tag = FrameTag::Exited;
  std::uint32_t id = 0;
  std::string op = "exited";  // any text is accepted on read
  std::string uuid;
  std::int32_t code = 0;
  static constexpr auto json_record() {
    using E = Exited;
    return json::record("Exited", json::field("id", &E::id, json::defaulted),
                        json::field("op", &E::op), json::field("uuid", &E::uuid),
                        json::field("code", &E::code));
  }
};

struct Ack {
  static constexpr FrameTag frame_tag = FrameTag::Ack;
  std::uint32_t id = 0;
  bool ok = true;  // a false one is the client's "daemon nacked the request"
  static constexpr auto json_record() {
    return json::record("Ack", json::field("id", &Ack::id), json::field("ok", &Ack::ok));
  }
};

struct WriterChanged {
  static constexpr FrameTag frame_tag = FrameTag::WriterChanged;
  std::uint32_t id = 0;
  std::string uuid;
  std::optional<std::uint64_t> writer;  // sink id of the writer; none when nobody holds it
  static constexpr auto json_record() {
    using W = WriterChanged;
    return json::record("WriterChanged", json::field("id", &W::id, json::defaulted),
                        json::field("uuid", &W::uuid),
                        json::field("writer", &W::writer, json::defaulted));
  }
};

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::Spawned);
QUARN_JSON_EXTERN(quarn::protocol::Attached);
QUARN_JSON_EXTERN(quarn::protocol::Exited);
QUARN_JSON_EXTERN(quarn::protocol::Ack);
QUARN_JSON_EXTERN(quarn::protocol::WriterChanged);
