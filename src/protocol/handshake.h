/*
 * Defines the two records that open a connection and the encoder for the first of them. The
 * application fills a Hello, encode_hello_frame puts its JSON behind the Hello tag, and the daemon
 * answers with a HelloOk or an ErrorReply. Both records announce a protocol number that starts as
 * PROTOCOL_VERSION; comparing the two is left to the code that reads them.
 */
#pragma once
// The opening exchange of every connection: Hello (application to daemon)
// and HelloOk (daemon to application) with the node's SystemInfo.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "protocol/frame_tag.h"
#include "protocol/frame_codec.h"
#include "protocol/json_frame.h"

namespace quarn::protocol {

inline constexpr std::uint32_t PROTOCOL_VERSION = 1;

struct Hello {
  static constexpr FrameTag frame_tag = FrameTag::Hello;
  std::uint32_t id = 0;
  // The initial value serves a Hello built in code. The key is not json::defaulted, so a body
  // without "op" fails to read instead of becoming "hello".
  std::string op = "hello";
  std::uint32_t proto = PROTOCOL_VERSION;
  std::uint32_t appPid = 0;
  static constexpr auto json_record() {
    return json::record("Hello", json::field("id", &Hello::id), json::field("op", &Hello::op),
                        json::field("proto", &Hello::proto),
                        json::field("appPid", &Hello::appPid));
  }
};

// The node's machine; written inside HelloOk and again toward the front-end.
// In the array form all thirteen elements are needed (null for the absent).
struct SystemInfo {
  std::string platform;
  std::string arch;
  // The optional members are written as null when empty, so a reader can tell an unknown value
  // from a real zero or an empty text.
  std::optional<std::string> osName;
  std::optional<std::string> osVersion;
  std::optional<std::string> osLong;
  std::optional<std::string> kernelVersion;
  std::optional<std::string> cpuBrand;
  std::optional<std::string> cpuVendor;
  std::optional<std::uint64_t> cpuFrequencyMhz;
  std::optional<std::uint32_t> physicalCores;
  std::uint32_t logicalCores = 0;
  std::uint64_t totalMemoryBytes = 0;
  std::uint64_t uptimeSecs = 0;
  static constexpr auto json_record() {
    using S = SystemInfo;
    // The array form is matched by position, so moving or inserting a field here changes the
    // meaning of every element after it.
    return json::record(
        "SystemInfo", json::field("platform", &S::platform), json::field("arch", &S::arch),
        json::field("osName", &S::osName), json::field("osVersion", &S::osVersion),
        json::field("osLong", &S::osLong), json::field("kernelVersion", &S::kernelVersion),
        json::field("cpuBrand", &S::cpuBrand), json::field("cpuVendor", &S::cpuVendor),
        json::field("cpuFrequencyMhz", &S::cpuFrequencyMhz),
        json::field("physicalCores", &S::physicalCores),
        json::field("logicalCores", &S::logicalCores),
        json::field("totalMemoryBytes", &S::totalMemoryBytes),
        json::field("uptimeSecs", &S::uptimeSecs));
  }
};

// The last four keys may also be left off the end of the array form.
struct HelloOk {
  static constexpr FrameTag frame_tag = FrameTag::HelloOk;
  std::uint32_t id = 0;
  std::uint32_t proto = PROTOCOL_VERSION;
  std::uint32_t daemonPid = 0;
  std::uint64_t sessionCount = 0;
  // These four stay last and json::defaulted so that a shorter array still reads: [1, 1, 42, 0]
  // gives daemonPid 42, sessionCount 0 and leaves the rest empty.
  std::optional<std::string> epoch;
  std::optional<std::uint64_t> sinkId;
  std::optional<std::string> daemonVersion;
  std::optional<SystemInfo> system;
  static constexpr auto json_record() {
    using H = HelloOk;
    return json::record("HelloOk", json::field("id", &H::id), json::field("proto", &H::proto),
                        json::field("daemonPid", &H::daemonPid),
                        json::field("sessionCount", &H::sessionCount),
                        json::field("epoch", &H::epoch, json::defaulted),
                        json::field("sinkId", &H::sinkId, json::defaulted),
                        json::field("daemonVersion", &H::daemonVersion, json::defaulted),
                        json::field("system", &H::system, json::defaulted));
  }
};

// Cannot report a failure; an oversized payload is refused only when write_frame sends it.
inline Frame encode_hello_frame(const Hello& hello) {
  return encode_json_frame(FrameTag::Hello, hello);
}

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::Hello);
// SystemInfo has no frame tag of its own, so json_instances.cpp instantiates it by name, apart
// from the table rows.
QUARN_JSON_EXTERN(quarn::protocol::SystemInfo);
QUARN_JSON_EXTERN(quarn::protocol::HelloOk);
