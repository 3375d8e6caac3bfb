/*
 * Collects facts about the machine from uname and from text files under /etc, /usr/lib and /proc.
 * The parsers work on text alone; read_system_facts fetches the files and copies the parsed fields
 * into one result. They share for_each_line, which splits each line into key and value. An
 * unreadable file leaves its fields at their defaults, while uptime_seconds and
 * physical_memory_bytes stand apart and return 0 on failure.
 */
#include "platform/system_facts.h"

#include "platform/files.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <set>
#include <utility>

namespace quarn::platform {
namespace {

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // The result still points into the caller's text; for " ab " first is 1 and last is 2, giving
  // length 2.
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::optional<std::string> non_empty(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Calls f(key, value) for every "key<sep>value" line.
template <class F>
void for_each_line(std::string_view text, char sep, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // After a final newline the rest is empty, so the loop ends without reporting an extra blank
    // line.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto at = line.find(sep);
    if (at == std::string_view::npos) {
      f(trim(line), std::string_view{}, false);
    } else {
      f(trim(line.substr(0, at)), line.substr(at + 1), true);
    }
  }
}

// os-release values may be quoted with shell quoting; the common forms are
// plain, "double" and 'single' with backslash escapes inside double quotes.
std::string unquote(std::string_view v) {
  v = trim(v);
  // The size check keeps a lone quote character from counting as both opening and closing quote.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Skips the backslash and keeps the character after it, so a\"b in double quotes yields a"b;
      // a backslash at the very end stays.
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

template <class T>
std::optional<T> leading_number(std::string_view s) {
  s = trim(s);
  T value{};
  // Parsing stops at the first character that does not fit, so "2048 kB" gives 2048. from_chars
  // skips no leading blanks, hence the trim.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return value;
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
  OsRelease out;
  for_each_line(text, '=', [&](std::string_view key, std::string_view value, bool has) {
    if (!has) return;
    if (key == "NAME") out.name = non_empty(unquote(value));
    else if (key == "VERSION_ID") out.version_id = non_empty(unquote(value));
    else if (key == "PRETTY_NAME") out.pretty_name = non_empty(unquote(value));
  });
  return out;
}

CpuFacts parse_cpuinfo(std::string_view text) {
  CpuFacts out;
  std::set<std::pair<std::string, std::string>> cores;  // (physical id, core id)
  std::string physical_id;
  bool any_core_id = false;
  for_each_line(text, ':', [&](std::string_view key, std::string_view value, bool has) {
    if (!has) return;
    if (key == "processor") {
      ++out.logical_cores;
      // Forgets the previous block's package, so a block without a physical id pairs its core id
      // with an empty one.
      physical_id.clear();
      return;
    }
    const bool first = out.logical_cores == 1;
    if (key == "physical id") {
      physical_id = std::string(trim(value));
    } else if (key == "core id") {
      any_core_id = true;
      // The set merges hardware threads of one core, while core 0 of packages 0 and 1 stays two
      // entries. The pairing relies on the physical id line coming before the core id line in each
      // block.
      cores.emplace(physical_id, std::string(trim(value)));
    } else if (first && key == "model name") {
      out.brand = non_empty(value);
    } else if (first && key == "vendor_id") {
      out.vendor = non_empty(value);
    } else if (first && key == "cpu MHz") {
      auto mhz = leading_number<double>(value);
      // Anything below 0.5 would round to 0, so it is left unset; 2399.998 becomes 2400.
      if (mhz && *mhz >= 0.5) out.frequency_mhz = static_cast<std::uint64_t>(std::llround(*mhz));
    }
  });
  // Without core ids (some processors and virtual machines) the count of
  // physical cores cannot be told.
  if (any_core_id) out.physical_cores = static_cast<std::uint32_t>(cores.size());
  return out;
}

std::optional<std::uint64_t> parse_meminfo_total(std::string_view text) {
  std::optional<std::uint64_t> total;
  for_each_line(text, ':', [&](std::string_view key, std::string_view value, bool has) {
    if (has && key == "MemTotal") {
      auto kib = leading_number<std::uint64_t>(value);
      if (kib) total = *kib * 1024;
    }
  });
  return total;
}

SystemFacts read_system_facts() {
  SystemFacts facts;
  utsname names{};
  if (uname(&names) == 0) {
    facts.arch = names.machine;
    facts.kernel_version = non_empty(names.release);
  }
  if (facts.arch.empty()) facts.arch = "x86_64";
  auto release = read_whole_file("/etc/os-release");
  // Tried only when the first file cannot be read, not when it lacks a key.
  if (!release) release = read_whole_file("/usr/lib/os-release");
  if (release) {
    auto os = parse_os_release(*release);
    facts.os_name = os.name;
    facts.os_version = os.version_id;
    facts.os_long = os.pretty_name;
  }
  if (auto cpuinfo = read_whole_file("/proc/cpuinfo")) {
    auto cpu = parse_cpuinfo(*cpuinfo);
    facts.cpu_brand = cpu.brand;
    facts.cpu_vendor = cpu.vendor;
    facts.cpu_frequency_mhz = cpu.frequency_mhz;
    facts.physical_cores = cpu.physical_cores;
    facts.logical_cores = cpu.logical_cores;
  }
  if (auto meminfo = read_whole_file("/proc/meminfo")) facts.total_memory_bytes = parse_meminfo_total(*meminfo).value_or(0);
  return facts;
}

std::uint64_t uptime_seconds() {
  auto text = read_whole_file("/proc/uptime");
  if (!text) return 0;
  auto secs = leading_number<double>(*text);
  if (!secs || *secs < 0) return 0;
  // Drops the fraction of the first number: "350.75 1200.10" gives 350.
  return static_cast<std::uint64_t>(*secs);
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Widening both factors first keeps the multiplication in 64 bits.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace quarn::platform
