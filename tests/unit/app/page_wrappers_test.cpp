// The page's command wrappers (frontend/src/commands/) and the declared
// commands name the same commands, both ways: every name a wrapper calls is
// declared, and every declared command has a wrapper or is listed below as
// one the page never calls, with the reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/page_command_table.h"

namespace quarn::test {
namespace {

// Declared commands the page has no wrapper for, and why.
const std::map<std::string, std::string>& not_called_by_page() {
  static const std::map<std::string, std::string> list = {
      {"config_add_node", "the page adds a node only by pairing with it (config_pair_node)"},
      {"pty_release_write",
       "the page never gives the write role back; it moves when another client takes it or the connection ends"},
      {"conpty_sideloaded",
       "no pseudo-console library is ever loaded here, so the page takes false without asking "
       "(frontend/src/app/feather_kinds.ts)"},
  };
  return list;
}

std::filesystem::path commands_folder() {
  return std::filesystem::path(QUARN_TEST_SOURCE_DIR) / "frontend" / "src" / "commands";
}

// The wrapper files' texts, by file name.
std::map<std::string, std::string> wrapper_files() {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(commands_folder())) {
    if (entry.path().extension() != ".ts") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out[entry.path().filename().string()] = text.str();
  }
  return out;
}

// The command names a wrapper file passes to the bridge as text:
// call('x', ...), invoke<T>('x', ...), invokeRaw('x', ...).
std::set<std::string> called_names(const std::string& source) {
  static const std::regex named(R"(\b(?:call|invoke|invokeRaw)\s*(?:<[^()']*>)?\(\s*['"]([A-Za-z0-9_:|-]+)['"])");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), named); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

// What does not hold between the names the wrappers call, the declared
// names and the list of commands the page never calls; empty when all holds.
std::vector<std::string> mismatches(const std::set<std::string>& called, const std::set<std::string>& declared,
                                    const std::map<std::string, std::string>& not_called) {
  std::vector<std::string> out;
  for (const auto& name : called)
    if (!declared.contains(name)) out.push_back("the page calls " + name + ", which is not declared");
  for (const auto& name : declared)
    if (!called.contains(name) && !not_called.contains(name))
      out.push_back(name + " is declared but has no page wrapper and is not listed as not called");
  for (const auto& [name, why] : not_called) {
    if (!declared.contains(name)) out.push_back(name + " is listed as not called but is not declared");
    if (called.contains(name)) out.push_back(name + " is listed as not called but the page calls it");
    if (why.empty()) out.push_back(name + " is listed as not called without a reason");
  }
  return out;
}

std::set<std::string> declared_names() {
  std::set<std::string> out;
  for (const auto& row : app::command_rows()) out.insert(std::string(row.name));
  return out;
}

TEST(PageWrappers, TheFinderReadsEveryFormTheWrappersUse) {
  struct Case {
    std::string source;
    std::set<std::string> names;
  };
  const std::vector<Case> cases = {
      {"status: () => call<DaemonStatus>('daemon_status'),", {"daemon_status"}},
      {"listDir: (p) => file(invoke<{ path: string; parent: string | null }>('fs_list_dir', { p })),", {"fs_list_dir"}},
      {"(onData) => invoke('fs_pull_file', { path, onData }),", {"fs_pull_file"}},
      {"invokeRaw(\n 'fs_push_file', chunk, {})", {"fs_push_file"}},
      {"call(\"pty_list\")", {"pty_list"}},
      // A name that is not text, or text that is no call, names nothing.
      {"return invoke<T>(cmd, sent);", {}},
      {"const label = 'pty_kill';", {}},
      {"recall('pty_kill')", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(called_names(c.source), c.names) << c.source;
}

TEST(PageWrappers, AMismatchEitherWayIsReported) {
  const std::set<std::string> declared{"a_cmd", "b_cmd", "quiet_cmd"};
  const std::map<std::string, std::string> quiet{{"quiet_cmd", "the page never asks"}};
  struct Case {
    std::set<std::string> called;
    std::map<std::string, std::string> not_called;
    std::vector<std::string> faults;
  };
  const std::vector<Case> cases = {
      {{"a_cmd", "b_cmd"}, quiet, {}},
      {{"a_cmd", "b_cmd", "a_cmdd"}, quiet, {"the page calls a_cmdd, which is not declared"}},
      {{"a_cmd"}, quiet, {"b_cmd is declared but has no page wrapper and is not listed as not called"}},
      {{"a_cmd", "b_cmd", "quiet_cmd"}, quiet, {"quiet_cmd is listed as not called but the page calls it"}},
      {{"a_cmd", "b_cmd"},
       {{"quiet_cmd", ""}, {"gone_cmd", "why"}},
       {"gone_cmd is listed as not called but is not declared", "quiet_cmd is listed as not called without a reason"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mismatches(c.called, declared, c.not_called), c.faults);
}

TEST(PageWrappers, TheWrappersAndTheDeclarationsNameTheSameCommands) {
  const auto files = wrapper_files();
  ASSERT_FALSE(files.empty()) << commands_folder();
  std::set<std::string> called;
  for (const auto& [file, text] : files) {
    for (const auto& name : called_names(text)) called.insert(name);
  }
  for (const auto& fault : mismatches(called, declared_names(), not_called_by_page())) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace quarn::test
