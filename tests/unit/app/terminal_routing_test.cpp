// Without a registered client the terminal commands take the in-process
// path, where no terminal exists yet: each answers as for an unknown id.

#include <gtest/gtest.h>

#include "dispatch_harness.h"

namespace quarn::test {
namespace {

// Sends a table of terminal commands through one dispatcher and compares each answer, as text
// starting with "error:" or "json:", with the expected one. Which of the two an absent terminal
// yields depends on the command and, for pty_kill, on the id's type: a number gets null, a string
// the error. The rows share the dispatcher, so none may leave a terminal behind for a later one to
// find.
TEST(TerminalRouting, WithoutAClientEachCommandAnswersAsForAnUnknownTerminal) {
  Dispatch d;
  const std::string not_found = "error: terminal not found";
  struct Case {
    std::string name, args, answer;
  };
  const std::vector<Case> cases = {
      {"pty_write", R"({"id":0,"data":"ls\n"})", not_found},
      {"pty_write", R"({"id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","data":""})", not_found},
      {"pty_write", R"({"id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","data":"","nodeId":"remote-1"})", not_found},
      {"pty_resize", R"({"id":3,"cols":80,"rows":24,"nodeId":"local"})", not_found},
      {"pty_kill", R"({"id":9})", "json: null"},
      {"pty_kill", R"({"id":"text"})", not_found},
      {"pty_interrupt", R"({"id":9})", "json: null"},
      {"pty_interrupt", R"({"id":"text","nodeId":"remote-1"})", "json: null"},
      {"pty_take_write", R"({"id":"text","nodeId":"remote-1"})", "json: null"},
      {"pty_release_write", R"({"id":2})", "json: null"},
      {"stage_image", R"({"dataB64":"AAAA","ext":"png","nodeId":"remote-1"})",
       "error: image paste requires a connected node"},
      {"pty_list", "{}", "json: []"},
      {"pty_kill_all", "{}", "json: null"},
      {"pty_detach", R"({"ids":[]})", "json: null"},
      {"pty_foreground", R"({"id":"anything"})", "json: null"},
  };
  // Several rows share a command, so a failure prints the arguments too; EXPECT lets the remaining
  // rows run.
  for (const auto& c : cases) EXPECT_EQ(d.json(c.name, c.args), c.answer) << c.name << " " << c.args;
}

}  // namespace
}  // namespace quarn::test
