/*
 * Runs both ends of a message socket between this process and a forked guardian. A start is packed
 * into one message with two descriptors; the guardian's poll loop unpacks it, forks the child and
 * answers with a kStarted event, and sends kExited when it later reaps that child. A reader thread
 * on the starting side stores these events in the one shared Link, where starters and waiters
 * sleep on a condition variable until their answer is there or the guardian is gone. The guardian
 * has to be started before a start or a wait can succeed.
 */
#include "platform/posix/job_guardian.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace quarn::platform::detail {
namespace {

// What the guardian tells: a start's outcome (value: the pid or -errno) or a
// started child's end (value: its wait status).
struct Event {
  // Both ends are forks of one program, so the struct crosses the socket as raw bytes.
  std::int32_t kind;
  std::int32_t pid;
  std::int32_t value;
};
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kExited = 2;

// A start request: argc, envc, then NUL-ended texts (path, cwd, argv...,
// envp...); the slave and the exec status pipe ride along as descriptors.
constexpr std::size_t kMaxRequest = 1 << 20;

// ---- the guardian's side ----

std::vector<int> children_of(pid_t parent) {
  std::vector<int> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // The wanted fields stand at the front of the line, so it does not matter that a long line is
    // cut off here.
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const char* close_paren = std::strrchr(text, ')');
    char state = 0;
    long ppid = 0;
    // In "90 (a) b) S 77" the last parenthesis leaves " S 77", so the parent is 77.
    if (close_paren && std::sscanf(close_paren + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
      out.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  return out;
}

// Kills every process below the guardian: each child, then the orphans that
// come up to it as their parents die, until none is left.
[[noreturn]] void kill_everything_and_end() {
  const pid_t self = ::getpid();
  for (;;) {
    auto children = children_of(self);
    for (int pid : children) ::kill(pid, SIGKILL);
    int status = 0;
    // After a kill the wait may block, since a child is bound to end. With none listed it only
    // polls, so the next round can look at /proc again. One reap a round is enough, as each round
    // lists the children afresh.
    pid_t reaped = ::waitpid(-1, &status, children.empty() ? WNOHANG : 0);
    // ECHILD is what ends the loop, not an empty list: an orphan can come up between the scan and
    // the wait.
    if (reaped < 0 && errno == ECHILD) break;
    if (reaped < 0 && errno != EINTR) break;
  }
  ::_exit(0);
}

// A failed send needs no handling: once the other end is gone, the poll loop wakes and the recvmsg
// in start_requested ends the guardian.
void send_event(int fd, Event event) { (void)!::send(fd, &event, sizeof event, MSG_NOSIGNAL); }

void start_requested(int fd, std::set<int>& started) {
  // A message longer than the buffer would be cut, so it holds the largest request
  // start_in_guardian lets through.
  std::vector<char> buffer(kMaxRequest);
  iovec part{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) kill_everything_and_end();  // the starting process is gone

  int fds[2] = {-1, -1};
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof fds))
      std::memcpy(fds, CMSG_DATA(c), sizeof fds);
  }
  std::uint32_t counts[2] = {0, 0};
  std::vector<char*> texts;
  // The last byte must be NUL, because strlen below would otherwise run past the end of the
  // message.
  if (static_cast<std::size_t>(n) >= sizeof counts && fds[0] >= 0 && fds[1] >= 0 && buffer[n - 1] == '\0') {
    std::memcpy(counts, buffer.data(), sizeof counts);
    for (char* p = buffer.data() + sizeof counts; p < buffer.data() + n; p += std::strlen(p) + 1) texts.push_back(p);
  }
  // Path and cwd are the 2: with argc 2 and envc 3 there must be 7 texts. A request that failed
  // the test above has no texts and counts of 0, so it is turned down here as well.
  if (texts.size() != 2 + std::size_t{counts[0]} + counts[1]) {
    for (int f : fds)
      if (f >= 0) ::close(f);
    return send_event(fd, {kStarted, 0, -EINVAL});
  }
  std::vector<char*> argv(texts.begin() + 2, texts.begin() + 2 + counts[0]);
  argv.push_back(nullptr);
  std::vector<char*> envp(texts.begin() + 2 + counts[0], texts.end());
  envp.push_back(nullptr);
  ChildPlan plan;
  plan.slave = fds[0];
  plan.status_fd = fds[1];
  plan.parent = ::getpid();
  plan.path = texts[0];
  // An empty text stands for a null cwd, as start_in_guardian sends it.
  plan.cwd = texts[1][0] == '\0' ? nullptr : texts[1];
  plan.argv = argv.data();
  plan.envp = envp.data();
  pid_t child = ::fork();
  if (child == 0) run_child(plan);
  // Saved before the closes, which may overwrite errno.
  int err = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  // Starting and reaping share one thread, so even a child that ends at once is in the set before
  // reap runs, and its kStarted goes out before its kExited.
  if (child > 0) started.insert(child);
  send_event(fd, {kStarted, child > 0 ? child : 0, child > 0 ? child : -err});
}

void reap(int fd, std::set<int>& started) {
  int status = 0;
  pid_t pid;
  // Several ends can merge into one SIGCHLD, so this goes on until no ended child is left.
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    // Orphans that came up to us are reaped without a word.
    if (started.erase(pid) != 0) send_event(fd, {kExited, pid, status});
  }
}

[[noreturn]] void guardian_main(int fd) {
  ::prctl(PR_SET_NAME, "quarn-guardian");
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Only the end of the starting process ends the guardian.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::signal(sig, SIG_IGN);
  // SIGCHLD has to be blocked to stay pending for the signalfd.
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
  int sigfd = ::signalfd(-1, &chld, SFD_CLOEXEC);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (sigfd < 0 || null_fd < 0) kill_everything_and_end();
  for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null_fd, std_fd);
  // Nothing of the starting process stays open here but our socket.
  for (int other = 3; other < 1024; ++other)
    if (other != fd && other != sigfd) ::close(other);
  ::syscall(SYS_close_range, 1024u, ~0u, 0u);

  std::set<int> started;
  for (;;) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {sigfd, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      kill_everything_and_end();
    }
    if (waits[1].revents & POLLIN) {
      // Read only to take the signal off the descriptor, which would otherwise keep poll awake;
      // reap finds out by itself who ended.
      signalfd_siginfo info;
      (void)!::read(sigfd, &info, sizeof info);
      reap(fd, started);
    }
    // A hangup takes the same path as input: recvmsg hands over requests still queued, then
    // returns 0, and the guardian kills what it holds.
    if (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) start_requested(fd, started);
  }
}

// ---- the starting process's side ----

struct Link {
  int fd = -1;
  // Guards start_outcome, statuses and gone; read_events signals `changed` after it alters them.
  std::mutex mutex;
  std::condition_variable changed;
  std::mutex start_mutex;  // one start at a time
  // A kStarted event does not say which request it answers, so this single slot works only because
  // start_mutex admits one start at a time.
  std::optional<int> start_outcome;
  // Wait statuses by pid that nobody has collected yet.
  std::map<int, int> statuses;
  bool gone = false;
};

Link& link() {
  // Not deleted, so the detached reader thread can still use it while static objects are
  // destroyed.
  static Link* the_link = new Link;  // used until the process ends
  return *the_link;
}

void read_events() {
  Link& l = link();
  for (;;) {
    Event event{};
    ssize_t n = ::recv(l.fd, &event, sizeof event, 0);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(l.mutex);
    // End of stream, an error and a message of the wrong size all count as the loss of the
    // guardian. Everyone waiting is woken, since no further event will come.
    if (n != static_cast<ssize_t>(sizeof event)) {
      l.gone = true;
      l.changed.notify_all();
      return;
    }
    if (event.kind == kStarted) l.start_outcome = event.value;
    if (event.kind == kExited) l.statuses[event.pid] = event.value;
    l.changed.notify_all();
  }
}

}  // namespace

bool start_job_guardian() {
  int pair[2];
  // SOCK_SEQPACKET keeps message borders, so one receive yields one request or one event.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  pid_t guardian = ::fork();
  if (guardian < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  // Each side keeps one end only, because an end reports the loss of its peer once all copies of
  // the other end are closed.
  if (guardian == 0) {
    ::close(pair[0]);
    guardian_main(pair[1]);
  }
  ::close(pair[1]);
  Link& l = link();
  // Set before the reader thread starts, as that thread receives from it at once.
  l.fd = pair[0];
  auto reader = start_thread("quarn-job-events", "process lifetime", [] { read_events(); });
  if (!reader.ok()) {
    ::close(l.fd);  // the guardian sees the end and ends
    l.fd = -1;
    return false;
  }
  reader->detach();
  return true;
}

bool job_guardian_running() {
  Link& l = link();
  std::lock_guard lock(l.mutex);
  return l.fd >= 0 && !l.gone;
}

Result<int, int> start_in_guardian(const ChildPlan& plan) {
  Link& l = link();
  // Leaves room for the two counts, which are known only after both lists have been walked.
  std::string request(2 * sizeof(std::uint32_t), '\0');
  std::uint32_t counts[2] = {0, 0};
  auto add = [&](const char* text) { request.append(text).push_back('\0'); };
  add(plan.path);
  add(plan.cwd ? plan.cwd : "");
  for (char* const* a = plan.argv; *a != nullptr; ++a, ++counts[0]) add(*a);
  for (char* const* e = plan.envp; *e != nullptr; ++e, ++counts[1]) add(*e);
  if (request.size() > kMaxRequest) return fail(E2BIG);
  std::memcpy(request.data(), counts, sizeof counts);

  std::lock_guard one_start(l.start_mutex);
  {
    std::lock_guard lock(l.mutex);
    if (l.gone) return fail(ECHILD);
    // Without this the wait below would return at once with the outcome of the previous start.
    l.start_outcome.reset();
  }
  // The order matters: start_requested takes the first as the slave and the second as the status
  // pipe.
  int fds[2] = {plan.slave, plan.status_fd};
  iovec part{request.data(), request.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(c), fds, sizeof fds);
  ssize_t sent;
  do {
    sent = ::sendmsg(l.fd, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return fail(errno);

  std::unique_lock lock(l.mutex);
  // An answer that arrived before the lock was taken is not missed, since the condition is tested
  // before sleeping.
  l.changed.wait(lock, [&] { return l.start_outcome.has_value() || l.gone; });
  if (!l.start_outcome) return fail(ECHILD);
  int outcome = *l.start_outcome;
  // A failed start comes as a negative errno: -11 becomes the error 11.
  if (outcome < 0) return fail(-outcome);
  return outcome;
}

Result<std::optional<int>, int> guardian_wait(int pid, bool block) {
  Link& l = link();
  std::unique_lock lock(l.mutex);
  if (block) l.changed.wait(lock, [&] { return l.statuses.count(pid) != 0 || l.gone; });
  auto it = l.statuses.find(pid);
  if (it != l.statuses.end()) {
    int status = it->second;
    // A status is handed out once. Removing it also keeps it from being taken for that of a later
    // child with the same pid.
    l.statuses.erase(it);
    return std::optional<int>(status);
  }
  // Checked after the lookup, so a status received before the guardian was lost is still
  // delivered.
  if (l.gone) return fail(ECHILD);
  return std::optional<int>();
}

}  // namespace quarn::platform::detail
