/*
 * Starts a program by fork and execve, with its standard streams redirected and, on request, core
 * dumps turned off.
 */
#include "support/child_launch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quarn::test {

namespace {

int open_output(const std::string& path) {
  if (path.empty()) return ::open("/dev/null", O_WRONLY);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

}  // namespace

pid_t launch_child(const LaunchSpec& spec) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> args = spec.args, env = spec.env;
  // These pointers refer into the local copies above, which must not change before execve; the
  // null entries mark the end of each array.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;

  if (spec.no_core_dump) {
    struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }
  int in = ::open("/dev/null", O_RDONLY);
  int out = open_output(spec.stdout_path);
  int err = open_output(spec.stderr_path);
  // Outputs are opened before chdir, so relative paths for them start from the parent's folder.
  // _exit skips the exit handlers and stream buffers inherited from the parent.
  if (in < 0 || out < 0 || err < 0 || (spec.cwd && ::chdir(spec.cwd->c_str()) != 0)) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::execve(spec.program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace quarn::test
