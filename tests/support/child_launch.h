#pragma once
// The one way the tests start a program of their own: fork, then exec with
// exactly the given arguments and environment.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

struct LaunchSpec {
  std::string program;
  std::vector<std::string> args;  // argv, argv[0] included
  std::vector<std::string> env;   // "NAME=value" lines, the whole environment
  std::optional<std::string> cwd;
  std::string stdout_path;  // empty: /dev/null
  std::string stderr_path;  // empty: /dev/null
  bool no_core_dump = false;
};

// The child's pid, or -1 when it could not be forked. Its standard input is
// /dev/null; a child that cannot set itself up exits 126, one whose program
// does not start exits 127.
pid_t launch_child(const LaunchSpec& spec);

}  // namespace quarn::test
