#pragma once
// The JSON requests that start, join, size, leave and end sessions and move
// the write role. The receiver dispatches on the frame tag; "op" is written
// always and never interpreted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "protocol/frame_tag.h"
#include "protocol/record_shapes.h"

namespace quarn::protocol {

// In the array form the first seven values are needed ("cwd" may be null);
// the last seven may be left off the end.
struct Spawn {
  static constexpr FrameTag frame_tag = FrameTag::Spawn;
  std::uint32_t id = 0;
  std::string op = "spawn";
  std::string uuid;
  std::string kind = "term";
  std::optional<std::string> cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> shell;
  std::optional<std::string> sshUser;
  std::optional<std::string> sshHost;
  std::optional<std::string> execCmd;
  std::optional<std::uint64_t> ringBytes;
  std::optional<std::string> quarnId;
  std::optional<std::string> wingId;
  static constexpr auto json_record() {
    using S = Spawn;
    return json::record(
        "Spawn", json::field("id", &S::id), json::field("op", &S::op),
        json::field("uuid", &S::uuid), json::field("kind", &S::kind),
        json::field("cwd", &S::cwd), json::field("cols", &S::cols), json::field("rows", &S::rows),
        json::field("shell", &S::shell, json::defaulted),
        json::field("sshUser", &S::sshUser, json::defaulted),
        json::field("sshHost", &S::sshHost, json::defaulted),
        json::field("execCmd", &S::execCmd, json::defaulted),
        json::field("ringBytes", &S::ringBytes, json::defaulted),
        json::field("quarnId", &S::quarnId, json::defaulted),
        json::field("wingId", &S::wingId, json::defaulted));
  }
};

struct Attach {
  static constexpr FrameTag frame_tag = FrameTag::Attach;
  std::uint32_t id = 0;
  std::string op = "attach";
  std::string uuid;
  std::int64_t sinceOffset = 0;  // negative: no replay
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  static constexpr auto json_record() {
    using A = Attach;
    return json::record("Attach", json::field("id", &A::id), json::field("op", &A::op),
                        json::field("uuid", &A::uuid), json::field("sinceOffset", &A::sinceOffset),
                        json::field("cols", &A::cols), json::field("rows", &A::rows));
  }
};

struct Resize {
  static constexpr FrameTag frame_tag = FrameTag::Resize;
  std::uint32_t id = 0;
  std::string op = "resize";
  std::string uuid;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  static constexpr auto json_record() {
    using R = Resize;
    return json::record("Resize", json::field("id", &R::id), json::field("op", &R::op),
                        json::field("uuid", &R::uuid), json::field("cols", &R::cols),
                        json::field("rows", &R::rows));
  }
};

struct Detach {
  static constexpr FrameTag frame_tag = FrameTag::Detach;
  std::uint32_t id = 0;
  std::string op = "detach";
  std::vector<std::string> uuids;
  static constexpr auto json_record() {
    return json::record("Detach", json::field("id", &Detach::id), json::field("op", &Detach::op),
                        json::field("uuids", &Detach::uuids));
  }
};

// Kill, TakeWrite and ReleaseWrite share one layout. The write-role requests
// read a missing "id" as 0 and a missing "op" as empty (the default-built
// values, so "op" has no default text here); Kill needs both.
template <RecordName Name, FrameTag Tag, bool kLenient>
struct UuidRequest {
  static constexpr FrameTag frame_tag = Tag;
  std::uint32_t id = 0;
  std::string op;  // "kill", "takeWrite", "releaseWrite" when written
  std::string uuid;
  static constexpr auto json_record() {
    using U = UuidRequest;
    if constexpr (kLenient) {
      return json::record(Name.text, json::field("id", &U::id, json::defaulted),
                          json::field("op", &U::op, json::defaulted),
                          json::field("uuid", &U::uuid));
    } else {
      return json::record(Name.text, json::field("id", &U::id), json::field("op", &U::op),
                          json::field("uuid", &U::uuid));
    }
  }
};
using Kill = UuidRequest<"Kill", FrameTag::Kill, false>;
using TakeWrite = UuidRequest<"TakeWrite", FrameTag::TakeWrite, true>;
using ReleaseWrite = UuidRequest<"ReleaseWrite", FrameTag::ReleaseWrite, true>;

// The body of KillAll, List, Shutdown and PeersStatus; the reserved kinds are
// read through it only for their id.
struct OpOnly {
  std::uint32_t id = 0;
  std::string op;
  static constexpr auto json_record() {
    return json::record("OpOnly", json::field("id", &OpOnly::id), json::field("op", &OpOnly::op));
  }
};

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::Spawn);
QUARN_JSON_EXTERN(quarn::protocol::Attach);
QUARN_JSON_EXTERN(quarn::protocol::Resize);
QUARN_JSON_EXTERN(quarn::protocol::Detach);
QUARN_JSON_EXTERN(quarn::protocol::Kill);
QUARN_JSON_EXTERN(quarn::protocol::TakeWrite);
QUARN_JSON_EXTERN(quarn::protocol::ReleaseWrite);
QUARN_JSON_EXTERN(quarn::protocol::OpOnly);
