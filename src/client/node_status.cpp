/*
 * Gives each node status its text and compares two system descriptions field by field.
 */
#include "client/node_status.h"

#include <tuple>

namespace quarn::client {

namespace {

// The tuple holds references, so comparing copies no strings, and it must not outlive `s`.
auto system_fields(const protocol::SystemInfo& s) {
  return std::tie(s.platform, s.arch, s.osName, s.osVersion, s.osLong, s.kernelVersion, s.cpuBrand,
                  s.cpuVendor, s.cpuFrequencyMhz, s.physicalCores, s.logicalCores, s.totalMemoryBytes,
                  s.uptimeSecs);
}

}  // namespace

std::string_view node_status_name(NodeStatus status) {
  switch (status) {
    case NodeStatus::online: return "online";
    case NodeStatus::connecting: return "connecting";
    case NodeStatus::reconnecting: return "reconnecting";
    case NodeStatus::offline: return "offline";
    case NodeStatus::relayOnly: return "relayOnly";
    case NodeStatus::versionSkewed: return "versionSkewed";
    case NodeStatus::versionMismatch: return "versionMismatch";
    case NodeStatus::unauthorized: return "unauthorized";
  }
  // Reached by a value that no case names, which then reads as offline.
  return "offline";
}

bool same_system(const protocol::SystemInfo& a, const protocol::SystemInfo& b) {
  // Counts the tied fields, not the struct's own: a field added to SystemInfo is compared once it
  // is tied above.
  static_assert(std::tuple_size_v<decltype(system_fields(a))> == 13);
  return system_fields(a) == system_fields(b);
}

}  // namespace quarn::client
