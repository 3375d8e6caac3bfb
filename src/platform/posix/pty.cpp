#include "platform/pty.h"

#include "platform/os_error.h"
#include "platform/posix/forked_child.h"
#include "platform/process_lifetime.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>


namespace quarn::platform {

namespace {

Unexpected<std::string> os_fail(std::string_view what, int code) {
  return fail(std::string(what) + ": " + os_error_text(code));
}

// Everything the child needs, laid out before the fork.
struct ChildPlan {
  int slave = -1;
  int status_fd = -1;
  pid_t parent = 0;
  const char* path = nullptr;
  const char* cwd = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void run_child(const ChildPlan& plan) {
  detail::reset_child_signals();

  // The shell dies with the daemon however the daemon ends.
  tie_child_to_parent(plan.parent);

  if (::setsid() < 0) detail::report_child_failure(plan.status_fd, errno);
  if (::ioctl(plan.slave, TIOCSCTTY, 0) < 0) detail::report_child_failure(plan.status_fd, errno);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(plan.slave, fd) < 0) detail::report_child_failure(plan.status_fd, errno);
  }
  if (plan.slave > 2) ::close(plan.slave);
  detail::close_child_descriptors(plan.status_fd);

  if (plan.cwd != nullptr && ::chdir(plan.cwd) < 0) detail::report_child_failure(plan.status_fd, errno);
  ::execve(plan.path, plan.argv, plan.envp);
  detail::report_child_failure(plan.status_fd, errno);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<std::size_t> PtyReader::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // Linux reports the last slave closing as EIO: that is the end of output.
    if (errno == EIO) return std::size_t{0};
    return os_fail("pty read", errno);
  }
}

Status PtyWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail("pty write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<PtyMaster> PtyMaster::open(PtySize size) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return os_fail("posix_openpt", errno);
  if (::grantpt(master.get()) != 0) return os_fail("grantpt", errno);
  if (::unlockpt(master.get()) != 0) return os_fail("unlockpt", errno);
  char name[128];
  if (int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) return os_fail("ptsname", rc);
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return os_fail("open pty slave", errno);
  PtyMaster pty(std::move(master), std::move(slave));
  QUARN_TRY(pty.resize(size));
  return pty;
}

Status PtyMaster::resize(PtySize size) {
  struct winsize ws {};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return os_fail("pty resize", errno);
  return {};
}

Result<PtyReader> PtyMaster::clone_reader() const {
  int fd = ::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_fail("clone pty reader", errno);
  return PtyReader(UniqueFd(fd));
}

Result<PtyWriter> PtyMaster::take_writer() const {
  int fd = ::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_fail("take pty writer", errno);
  return PtyWriter(UniqueFd(fd));
}

std::optional<std::string> find_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) {
      path = entry.substr(5);
      break;
    }
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

Result<PtyChild> PtyMaster::spawn(const PtyCommand& command, const ForkRunner& runner) {
  if (!slave_.valid()) return fail("pty already has a command");
  auto path = find_program(command.program, command.env);
  if (!path) return fail("cannot start " + command.program + ": " + os_error_text(ENOENT));

  std::vector<std::string> args_text;
  args_text.reserve(command.args.size() + 1);
  args_text.push_back(command.program);
  for (const auto& a : command.args) args_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = command.env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return os_fail("exec status pipe", errno);
  UniqueFd status_read(status_pipe[0]);
  UniqueFd status_write(status_pipe[1]);

  ChildPlan plan;
  plan.slave = slave_.get();
  plan.status_fd = status_write.get();
  plan.parent = ::getpid();
  plan.path = path->c_str();
  plan.cwd = command.cwd.empty() ? nullptr : command.cwd.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();

  int fork_errno = 0;
  std::function<int()> do_fork = [&]() -> int {
    pid_t child = ::fork();
    if (child == 0) run_child(plan);
    if (child < 0) fork_errno = errno;
    return child;
  };
  pid_t pid = runner ? runner(do_fork) : do_fork();
  if (pid < 0) return os_fail("fork", fork_errno != 0 ? fork_errno : EAGAIN);

  status_write.reset();
  slave_.reset();
  PtyChild child(pid);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    (void)child.wait();
    return fail("cannot start " + command.program + ": " + os_error_text(child_errno));
  }
  return child;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

int exit_code_of_status(int status, bool killed_by_us) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (killed_by_us) return 1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

PtyChild::PtyChild(PtyChild&& other) noexcept
    : pid_(other.pid_), killed_by_us_(other.killed_by_us_), code_(other.code_) {
  other.pid_ = -1;
}

PtyChild& PtyChild::operator=(PtyChild&& other) noexcept {
  if (this != &other) {
    this->~PtyChild();
    pid_ = other.pid_;
    killed_by_us_ = other.killed_by_us_;
    code_ = other.code_;
    other.pid_ = -1;
  }
  return *this;
}

PtyChild::~PtyChild() {
  // Never leave a zombie or a running shell behind the record that owns it.
  if (pid_ > 0 && !code_) {
    (void)terminate();
  }
}

Result<std::optional<int>> PtyChild::try_wait() {
  if (code_) return code_;
  if (pid_ <= 0) return fail("no child process");
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return os_fail("waitpid", errno);
  if (r == 0) return std::optional<int>{};
  code_ = exit_code_of_status(status, killed_by_us_);
  return code_;
}

Result<int> PtyChild::wait() {
  if (code_) return *code_;
  if (pid_ <= 0) return fail("no child process");
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return os_fail("waitpid", errno);
  code_ = exit_code_of_status(status, killed_by_us_);
  return *code_;
}

Status PtyChild::terminate() {
  if (code_) return {};
  if (pid_ <= 0) return fail("no child process");
  killed_by_us_ = true;
  // The shell leads its own process group; end all of it, then the shell itself
  // in case it has left the group.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  auto code = wait();
  if (!code) return fail(code.error());
  return {};
}

}  // namespace quarn::platform
