#pragma once
// The session list (ListReply of SessionInfo) and the peer list
// (PeersStatusReply of PeerStatus), and their front-end form: the bare array,
// every key present, an absent or infinite "cpu" as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "protocol/frame_tag.h"
#include "protocol/cpu_share.h"

namespace quarn::protocol {

// The array form may end after "spawnedAt"; "shellPid" and "cwd" may be null
// but not left off.
struct SessionInfo {
  std::string uuid;
  std::optional<std::uint32_t> shellPid;
  std::string kind;
  std::optional<std::string> cwd;
  std::optional<std::string> execCmd;
  bool alive = false;
  std::uint64_t totalWritten = 0;
  std::int64_t spawnedAt = 0;  // milliseconds since the Unix epoch
  std::optional<std::string> quarnId;
  std::optional<std::string> wingId;
  std::optional<CpuShare> cpu;
  std::optional<std::uint64_t> memoryBytes;
  static constexpr auto json_record() {
    using S = SessionInfo;
    return json::record(
        "SessionInfo", json::field("uuid", &S::uuid), json::field("shellPid", &S::shellPid),
        json::field("kind", &S::kind), json::field("cwd", &S::cwd),
        json::field("execCmd", &S::execCmd, json::defaulted), json::field("alive", &S::alive),
        json::field("totalWritten", &S::totalWritten), json::field("spawnedAt", &S::spawnedAt),
        json::field("quarnId", &S::quarnId, json::defaulted),
        json::field("wingId", &S::wingId, json::defaulted),
        json::field("cpu", &S::cpu, json::defaulted),
        json::field("memoryBytes", &S::memoryBytes, json::defaulted));
  }
};

struct ListReply {
  static constexpr FrameTag frame_tag = FrameTag::ListReply;
  std::uint32_t id = 0;
  std::vector<SessionInfo> sessions;
  static constexpr auto json_record() {
    return json::record("ListReply", json::field("id", &ListReply::id),
                        json::field("sessions", &ListReply::sessions));
  }
};

// All seven elements are needed in the array form, null for the absent.
struct PeerStatus {
  std::string id;
  std::string idShort;
  std::string connType;  // "none", "relay", "direct", "mixed"; any text is read
  std::optional<std::uint64_t> rttMs;
  std::optional<std::string> ip;
  std::optional<std::uint16_t> port;
  std::optional<std::string> relayUrl;
  static constexpr auto json_record() {
    using P = PeerStatus;
    return json::record("PeerStatus", json::field("id", &P::id),
                        json::field("idShort", &P::idShort), json::field("connType", &P::connType),
                        json::field("rttMs", &P::rttMs), json::field("ip", &P::ip),
                        json::field("port", &P::port), json::field("relayUrl", &P::relayUrl));
  }
};

struct PeersStatusReply {
  static constexpr FrameTag frame_tag = FrameTag::PeersStatusReply;
  std::uint32_t id = 0;
  std::vector<PeerStatus> peers;
  static constexpr auto json_record() {
    return json::record("PeersStatusReply", json::field("id", &PeersStatusReply::id),
                        json::field("peers", &PeersStatusReply::peers));
  }
};

// The results of the front-end's session and peer list commands.
inline std::string sessions_frontend_json(const std::vector<SessionInfo>& sessions) {
  return json::write(sessions);
}
inline std::string peers_frontend_json(const std::vector<PeerStatus>& peers) {
  return json::write(peers);
}

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::SessionInfo);
QUARN_JSON_EXTERN(quarn::protocol::ListReply);
QUARN_JSON_EXTERN(quarn::protocol::PeerStatus);
QUARN_JSON_EXTERN(quarn::protocol::PeersStatusReply);
