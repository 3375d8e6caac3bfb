/*
 * Runs a program on a new pseudo-terminal and carries its bytes, size and exit code. PtyMaster
 * opens both ends, hands out duplicated descriptors for reading and writing, and gives the slave
 * end to one child in spawn. A failed start comes back over a close-on-exec pipe, so the caller
 * learns of it before it gets a PtyChild. That record then owns the child and ends it when
 * destroyed. The job guardian starts the child if it is running, otherwise a plain fork does, and
 * waiting takes the matching route.
 */
#include "platform/pty.h"

#include "platform/os_error.h"
#include "platform/posix/job_guardian.h"
#include "platform/posix/pty_child.h"
#include "platform/process_lifetime.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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

using detail::ChildPlan;
using detail::run_child;

Unexpected<std::string> os_fail(std::string_view what, int code) {
  return fail(std::string(what) + ": " + os_error_text(code));
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name with a slash is returned unchecked, so a bad one shows up only when exec fails. Otherwise
// the folders are tried in order, and the first regular file we may execute wins.
std::optional<std::string> find_along(const std::string& program, std::string path) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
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

// Takes the first PATH= entry of the environment passed in, not of our own. The default applies
// only when there is no such entry; an empty PATH= stays empty.
template <class Entries, class Text>
std::string path_variable(const Entries& env, Text text_of) {
  for (const auto& entry : env) {
    const std::string& text = text_of(entry);
    if (text.rfind("PATH=", 0) == 0) return text.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

namespace {

// Waits until the terminal can be read (or written); a hang-up counts, so
// the call after it sees the end.
void await_terminal(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Works in blocking and non-blocking mode alike: when read_now finds nothing, this sleeps in poll
// and tries again.
Result<std::size_t> PtyReader::read(std::span<char> buffer) {
  for (;;) {
    auto got = read_now(buffer);
    if (!got.ok()) return fail(got.error());
    if (got->has_value()) return **got;
    await_terminal(fd_.get(), POLLIN);
  }
}

// For a non-empty buffer there are three good outcomes: a byte count, 0 at the end of output, or
// an empty optional when nothing is waiting. In blocking mode the read itself waits instead of
// giving the empty optional.
Result<std::optional<std::size_t>> PtyReader::read_now(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    // Linux reports the last slave closing as EIO: that is the end of output.
    if (errno == EIO) return std::optional<std::size_t>(0);
    return os_fail("pty read", errno);
  }
}

Status PtyReader::set_nonblocking() {
  // O_NONBLOCK belongs to the open file description, which duplicates share. Setting it here
  // therefore also changes the master and its other duplicates; read and write_all cope by
  // polling.
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) < 0) return os_fail("pty non-blocking", errno);
  return {};
}

Result<std::optional<std::size_t>> PtyReader::read_within(std::span<char> buffer, std::chrono::milliseconds limit) {
  pollfd ready{fd_.get(), POLLIN, 0};
  int rc = ::poll(&ready, 1, static_cast<int>(limit.count()));
  // A signal counts like a timeout, so the empty optional can come before the limit has passed.
  if (rc == 0 || (rc < 0 && errno == EINTR)) return std::optional<std::size_t>();
  if (rc < 0) return os_fail("pty poll", errno);
  QUARN_TRY_ASSIGN(auto got, read(buffer));
  return std::optional<std::size_t>(got);
}

// Sends everything or fails, and part of the text may already be out when it fails. A full
// terminal in non-blocking mode is waited for without limit.
Status PtyWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        await_terminal(fd_.get(), POLLOUT);
        continue;
      }
      return os_fail("pty write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status PtyWriter::set_nonblocking() {
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) < 0) return os_fail("pty non-blocking", errno);
  return {};
}

// Makes one successful write at most and returns its count, which may be less than the text; the
// caller keeps the rest. For non-empty text, 0 means the terminal is full.
Result<std::size_t> PtyWriter::write_now(std::string_view bytes) {
  for (;;) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return os_fail("pty write", errno);
  }
}

bool PtyWriter::wait_writable(std::chrono::milliseconds limit) {
  pollfd ready{fd_.get(), POLLOUT, 0};
  int rc = ::poll(&ready, 1, static_cast<int>(limit.count()));
  // False comes only from a reported hang-up or error. True also covers a timeout or a failed
  // poll, so it does not promise room; write_now tells.
  return rc <= 0 || (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

Result<PtyMaster> PtyMaster::open(PtySize size) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return os_fail("posix_openpt", errno);
  if (::grantpt(master.get()) != 0) return os_fail("grantpt", errno);
  if (::unlockpt(master.get()) != 0) return os_fail("unlockpt", errno);
  char name[128];
  // ptsname_r returns its error number, so rc is reported rather than errno.
  if (int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) return os_fail("ptsname", rc);
  // O_NOCTTY keeps the terminal from becoming ours; the child claims it for its own session. This
  // end stays open until spawn has passed it on.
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

std::optional<std::uint32_t> PtyMaster::foreground_group() const {
  pid_t group = ::tcgetpgrp(master_.get());
  if (group <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(group);
}

// The duplicate has its own lifetime, so the reader works on after the master object is gone, and
// the terminal's master side stays open until the last duplicate closes.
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
  return find_along(program, path_variable(env, [](const std::string& e) -> const std::string& { return e; }));
}

Result<PtyCommand, std::error_code> PtyCommand::from(std::string_view program, const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env, std::string_view cwd) {
  // Every text is checked before any process is started, and the first bad one ends the call with
  // its error.
  QUARN_TRY_ASSIGN(auto checked_program, OsText::from(program));
  QUARN_TRY_ASSIGN(auto checked_args, OsText::from_each(args));
  QUARN_TRY_ASSIGN(auto checked_env, OsText::from_each(env));
  QUARN_TRY_ASSIGN(auto checked_cwd, OsText::from(cwd));
  return PtyCommand{std::move(checked_program), std::move(checked_args), std::move(checked_env),
                    std::move(checked_cwd)};
}

Result<PtyChild> PtyMaster::spawn(const PtyCommand& command, const ForkRunner& runner) {
  // The slave is dropped once a child has been forked, so a master gets at most one, even if its
  // exec fails. A failed fork leaves the slave for another try.
  if (!slave_.valid()) return fail("pty already has a command");
  const std::string& program = command.program.str();
  auto path = find_along(program, path_variable(command.env, [](const OsText& e) -> const std::string& {
                           return e.str();
                         }));
  if (!path) return fail("cannot start " + program + ": " + os_error_text(ENOENT));

  // Every text passed OsText: none holds a NUL that would cut it short.
  std::vector<const char*> argv;
  argv.push_back(program.c_str());
  for (const auto& a : command.args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<const char*> envp;
  for (const auto& e : command.env) envp.push_back(e.c_str());
  envp.push_back(nullptr);

  int status_pipe[2];
  // Both ends close on exec: a successful execve makes the read below return 0, while a failed
  // step in the child sends its errno first.
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return os_fail("exec status pipe", errno);
  UniqueFd status_read(status_pipe[0]);
  UniqueFd status_write(status_pipe[1]);

  // The plan holds bare pointers into path, argv, envp and command, so these must stay alive and
  // unchanged until the child has called execve. They are built before the fork because the child
  // may not allocate.
  ChildPlan plan;
  plan.slave = slave_.get();
  plan.status_fd = status_write.get();
  plan.parent = ::getpid();
  plan.path = path->c_str();
  plan.cwd = command.cwd.empty() ? nullptr : command.cwd.c_str();
  // execve takes char* const*, never writing through it.
  plan.argv = const_cast<char* const*>(argv.data());
  plan.envp = const_cast<char* const*>(envp.data());

  int fork_errno = 0;
  // Asked once and kept in the PtyChild, so that starting and waiting use the same route.
  const bool in_job = detail::job_guardian_running();
  std::function<int()> do_fork = [&]() -> int {
    if (in_job) {
      auto started = detail::start_in_guardian(plan);
      if (!started) fork_errno = started.error();
      return started ? *started : -1;
    }
    pid_t child = ::fork();
    if (child == 0) run_child(plan);
    if (child < 0) fork_errno = errno;
    return child;
  };
  // The runner is bypassed when the guardian does the forking. For a plain fork it matters which
  // thread runs it, as the child's death signal is tied to that thread.
  pid_t pid = in_job || !runner ? do_fork() : runner(do_fork);
  // A runner that could not run the fork returns -1 and leaves fork_errno at 0; EAGAIN is reported
  // then.
  if (pid < 0) return os_fail("fork", fork_errno != 0 ? fork_errno : EAGAIN);

  // Our write end must go before the read below, or that read would never see the end of the pipe.
  // Our slave must go too, or the reader would not get its end of output when the child's copies
  // close.
  status_write.reset();
  slave_.reset();
  PtyChild child(pid, in_job);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // A full int is the errno of a failed step in the child, which is reaped before the error is
  // returned. Any other result counts as started.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    (void)child.wait();
    return fail("cannot start " + program + ": " + os_error_text(child_errno));
  }
  return child;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// A normal exit keeps its own code, even after terminate was called. Death by signal gives 1 if we
// asked for it, otherwise 128 plus the signal: SIGSEGV, 11, gives 139.
int exit_code_of_status(int status, bool killed_by_us) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (killed_by_us) return 1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

PtyChild::PtyChild(PtyChild&& other) noexcept
    : pid_(other.pid_), in_job_(other.in_job_), killed_by_us_(other.killed_by_us_), code_(other.code_) {
  // A pid of -1 marks the source as empty, so its destructor does not end the child that has
  // moved.
  other.pid_ = -1;
}

PtyChild& PtyChild::operator=(PtyChild&& other) noexcept {
  if (this != &other) {
    this->~PtyChild();
    pid_ = other.pid_;
    in_job_ = other.in_job_;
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

// Never blocks on a plain child: an empty optional means it is still running. The code is kept
// once known, because a reaped pid cannot be waited for again.
Result<std::optional<int>> PtyChild::try_wait() {
  if (code_) return code_;
  if (pid_ <= 0) return fail("no child process");
  int status = 0;
  if (in_job_) {
    auto ended = detail::guardian_wait(pid_, false);
    if (!ended) return os_fail("waitpid", ended.error());
    if (!*ended) return std::optional<int>{};
    code_ = exit_code_of_status(**ended, killed_by_us_);
    return code_;
  }
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return os_fail("waitpid", errno);
  if (r == 0) return std::optional<int>{};
  code_ = exit_code_of_status(status, killed_by_us_);
  return code_;
}

// Blocks until the child ends. It shares code_ with try_wait, so either may come first and both
// may be repeated.
Result<int> PtyChild::wait() {
  if (code_) return *code_;
  if (pid_ <= 0) return fail("no child process");
  int status = 0;
  if (in_job_) {
    auto ended = detail::guardian_wait(pid_, true);
    if (!ended) return os_fail("waitpid", ended.error());
    code_ = exit_code_of_status(**ended, killed_by_us_);
    return *code_;
  }
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return os_fail("waitpid", errno);
  code_ = exit_code_of_status(status, killed_by_us_);
  return *code_;
}

Status PtyChild::terminate() {
  // Once code_ is set the child has been reaped and its pid may belong to another process, so
  // nothing may be signalled.
  if (code_) return {};
  if (pid_ <= 0) return fail("no child process");
  // Must be set before wait runs, which uses it to report 1 rather than 137 for the SIGKILL below.
  killed_by_us_ = true;
  // The shell leads its own process group; end all of it, then the shell itself
  // in case it has left the group.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  QUARN_TRY(wait());
  return {};
}

}  // namespace quarn::platform
