// The readers of /proc and /etc texts, on texts shaped like the real ones.
#include <gtest/gtest.h>

#include "platform/process_table.h"
#include "platform/system_facts.h"

namespace quarn::platform {
namespace {

// An empty want means that the line must be refused as a whole, with no partly filled result.
struct StatCase {
  const char* what;
  std::string line;
  std::optional<ProcStat> want;
};

// Builds a line for process 4242. The two CPU times are separate arguments because the parser adds
// them up, and tpgid defaults to -1, the value of a process without a terminal. The name goes in
// unescaped, as the kernel writes it.
std::string stat_line(const std::string& name, int ppid, int utime, int stime, int start, int tpgid = -1,
                      int pgrp = 4242) {
  return "4242 (" + name + ") S " + std::to_string(ppid) + " " + std::to_string(pgrp) + " 4242 34816 " +
         std::to_string(tpgid) +
         " 4194560 100 0 0 0 " +
         std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) +
         " 10000 300 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

TEST(ProcStat, FieldsAreTakenAfterTheLastParenthesis) {
  // In the second case the line begins "4242 (a) S 9 (b) S 77". Counting from the first closing
  // parenthesis would give parent 9, while the last one gives 77. In the first case 7 and 3 ticks
  // make the 10 expected. The refused lines are too short, lack the parenthesis, or have a word
  // where the parent belongs.
  const std::vector<StatCase> cases = {
      {"plain name", stat_line("bash", 1, 7, 3, 900), ProcStat{1, 10, 900, -1, 4242}},
      {"name with blanks and parentheses", stat_line("a) S 9 (b", 77, 1, 2, 5), ProcStat{77, 3, 5, -1, 4242}},
      {"no parent", stat_line("init", 0, 0, 0, 1), ProcStat{0, 0, 1, -1, 4242}},
      {"a shell whose terminal runs a job", stat_line("sh", 9, 1, 1, 7, 5150), ProcStat{9, 2, 7, 5150, 4242}},
      {"a member of another's group", stat_line("cat", 9, 1, 1, 7, 5150, 5150), ProcStat{9, 2, 7, 5150, 5150}},
      {"truncated line", "4242 (bash) S 1 4242 4242", std::nullopt},
      {"no parenthesis", "4242 bash S 1", std::nullopt},
      {"field not a number", "4242 (x) S one 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_proc_stat(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    // The assertion above made both sides agree, so past this point got and want both hold a
    // value.
    if (!got) continue;
    EXPECT_EQ(got->parent_pid, c.want->parent_pid) << c.what;
    EXPECT_EQ(got->cpu_ticks, c.want->cpu_ticks) << c.what;
    EXPECT_EQ(got->start_ticks, c.want->start_ticks) << c.what;
    EXPECT_EQ(got->terminal_group, c.want->terminal_group) << c.what;
    EXPECT_EQ(got->process_group, c.want->process_group) << c.what;
  }
}

TEST(ProcStat, StatmResidentIsTheSecondField) {
  // The figure is a number of pages and comes back as it stands, so a caller who wants bytes must
  // multiply by the page size.
  EXPECT_EQ(parse_statm_resident("2563 811 640 246 0 263 0\n"), 811u);
  EXPECT_EQ(parse_statm_resident("2563"), std::nullopt);
}

TEST(SystemTexts, OsReleaseValuesAreUnquoted) {
  // Covers a value in double quotes, one in single quotes and one with none, together with a
  // comment line that must be skipped.
  auto os = parse_os_release(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian GNU/Linux'\nVERSION_ID=12\n"
      "# a comment\nID=debian\n");
  EXPECT_EQ(os.name, "Debian GNU/Linux");
  EXPECT_EQ(os.version_id, "12");
  EXPECT_EQ(os.pretty_name, "Debian GNU/Linux 12 (bookworm)");
  // A backslash inside double quotes protects the next quote. A key with an empty value reads the
  // same as a key that is absent: both give nullopt.
  auto escaped = parse_os_release("PRETTY_NAME=\"A \\\"quoted\\\" name\"\nVERSION_ID=\"\"\n");
  EXPECT_EQ(escaped.pretty_name, "A \"quoted\" name");
  EXPECT_EQ(escaped.version_id, std::nullopt);
  EXPECT_EQ(escaped.name, std::nullopt);
}

// Writes one block of cpuinfo, closed by its blank line. A negative physical leaves out both
// topology lines, as on machines that do not report them, and core is then ignored.
std::string processor(int n, const std::string& brand, const std::string& mhz, int physical, int core) {
  std::string s = "processor\t: " + std::to_string(n) + "\nvendor_id\t: GenuineIntel\nmodel name\t: " + brand +
                  "\ncpu MHz\t\t: " + mhz + "\n";
  if (physical >= 0) s += "physical id\t: " + std::to_string(physical) + "\ncore id\t\t: " + std::to_string(core) + "\n";
  return s + "\n";
}

TEST(SystemTexts, CpuinfoGivesTheFirstProcessorAndDistinctCores) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> brand;
    std::optional<std::uint64_t> mhz;
    std::optional<std::uint32_t> physical;
    std::uint32_t logical;
  };
  // In the first case the pairs of socket and core are (0,0), (0,0), (1,0), (1,0) and (0,1): three
  // distinct cores for five processors. Core ids alone would give two. The brand is trimmed and
  // comes from the first block, and 2099.998 is rounded to 2100 and not cut to 2099. A blank brand
  // or a zero frequency counts as unknown, and without core ids the physical count is unknown too.
  const std::vector<Case> cases = {
      {"two sockets with two threads per core",
       processor(0, "  Xeon(R) Gold  ", "2099.998", 0, 0) + processor(1, "x", "1", 0, 0) +
           processor(2, "x", "1", 1, 0) + processor(3, "x", "1", 1, 0) + processor(4, "x", "1", 0, 1),
       "Xeon(R) Gold", 2100, 3, 5},
      {"brand made of blanks, frequency zero", processor(0, "   ", "0.000", 0, 0), std::nullopt, std::nullopt, 1, 1},
      {"no core ids", processor(0, "Virtual CPU", "3000", -1, 0) + processor(1, "Virtual CPU", "3000", -1, 0),
       "Virtual CPU", 3000, std::nullopt, 2},
      {"empty text", "", std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto cpu = parse_cpuinfo(c.text);
    EXPECT_EQ(cpu.brand, c.brand) << c.what;
    EXPECT_EQ(cpu.frequency_mhz, c.mhz) << c.what;
    EXPECT_EQ(cpu.physical_cores, c.physical) << c.what;
    EXPECT_EQ(cpu.logical_cores, c.logical) << c.what;
  }
  EXPECT_EQ(parse_cpuinfo(processor(0, "b", "1", 0, 0)).vendor, "GenuineIntel");
}

TEST(SystemTexts, MeminfoTotalIsInBytes) {
  // The kB of this file are units of 1024 bytes, so the total is 25165824000, which does not fit
  // in 32 bits.
  EXPECT_EQ(parse_meminfo_total("MemTotal:       24576000 kB\nMemFree:  100 kB\n"), 24576000ull * 1024);
  EXPECT_EQ(parse_meminfo_total("MemFree:  100 kB\n"), std::nullopt);
}

TEST(SystemTexts, TheRunningMachineIsDescribed) {
  // The values differ from machine to machine, so the checks go no further than that each is
  // present or above zero.
  auto facts = read_system_facts();
  EXPECT_FALSE(facts.arch.empty());
  EXPECT_TRUE(facts.kernel_version.has_value());
  EXPECT_GT(facts.logical_cores, 0u);
  EXPECT_GT(facts.total_memory_bytes, 0u);
  EXPECT_GT(uptime_seconds(), 0u);
}

}  // namespace
}  // namespace quarn::platform
