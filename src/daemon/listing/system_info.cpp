/*
 * Turns the facts platform code reads about the machine into the protocol's SystemInfo. The facts
 * are cached for the whole process, while the uptime is read again for each reply.
 */
#include "daemon/listing/system_info.h"

namespace quarn::daemon {

protocol::SystemInfo system_info_from(const platform::SystemFacts& facts, std::uint64_t uptime_secs) {
  protocol::SystemInfo info;
  info.platform = "linux";
  info.arch = facts.arch;
  info.osName = facts.os_name;
  info.osVersion = facts.os_version;
  info.osLong = facts.os_long;
  info.kernelVersion = facts.kernel_version;
  info.cpuBrand = facts.cpu_brand;
  info.cpuVendor = facts.cpu_vendor;
  info.cpuFrequencyMhz = facts.cpu_frequency_mhz;
  info.physicalCores = facts.physical_cores;
  info.logicalCores = facts.logical_cores;
  info.totalMemoryBytes = facts.total_memory_bytes;
  info.uptimeSecs = uptime_secs;
  return info;
}

protocol::SystemInfo system_info_reply() {
  // A function-local static is built once, and concurrent first callers
  // wait for that build.
  static const protocol::SystemInfo cached = system_info_from(platform::read_system_facts(), 0);
  // The cached block stays const, so threads can copy it without a lock; its uptime of 0 is
  // replaced in this copy.
  protocol::SystemInfo info = cached;
  info.uptimeSecs = platform::uptime_seconds();
  return info;
}

}  // namespace quarn::daemon
