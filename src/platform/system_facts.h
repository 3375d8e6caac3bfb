#pragma once
// What a daemon tells about its machine: operating system, processor and
// memory, read from the system's own descriptions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

struct SystemFacts {
  std::string arch;                         // the machine name of uname
  std::optional<std::string> os_name;       // os-release NAME
  std::optional<std::string> os_version;    // os-release VERSION_ID
  std::optional<std::string> os_long;       // os-release PRETTY_NAME
  std::optional<std::string> kernel_version;
  std::optional<std::string> cpu_brand;     // first processor, trimmed, absent when empty
  std::optional<std::string> cpu_vendor;
  std::optional<std::uint64_t> cpu_frequency_mhz;  // absent when unknown or 0
  std::optional<std::uint32_t> physical_cores;
  std::uint32_t logical_cores = 0;
  std::uint64_t total_memory_bytes = 0;
};

// Reads the facts from the running system; what cannot be read stays absent.
SystemFacts read_system_facts();
// Whole seconds since the machine started; 0 when unknown.
std::uint64_t uptime_seconds();
// The machine's memory in bytes, without reading a file; 0 when unknown.
std::uint64_t physical_memory_bytes();

// The readers behind read_system_facts, for the texts of os-release,
// /proc/cpuinfo and /proc/meminfo.
struct OsRelease {
  std::optional<std::string> name, version_id, pretty_name;
};
OsRelease parse_os_release(std::string_view text);

struct CpuFacts {
  std::optional<std::string> brand, vendor;
  std::optional<std::uint64_t> frequency_mhz;
  std::optional<std::uint32_t> physical_cores;
  std::uint32_t logical_cores = 0;
};
CpuFacts parse_cpuinfo(std::string_view text);

std::optional<std::uint64_t> parse_meminfo_total(std::string_view text);

}  // namespace quarn::platform
