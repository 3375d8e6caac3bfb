/*
 * Appends a header, a reason and a backtrace to one log file when the process dies, by two routes.
 * A fatal signal runs on_fatal_signal, which formats into stack buffers and then hands the signal
 * back to its earlier disposition. std::terminate runs on_terminate, which reports through
 * record_crash and may allocate. Both read the path, style and earlier handlers from globals, and
 * install_crash_log sets path and style before it installs the handlers. An alternate signal stack
 * belongs to one thread, so each further thread needs its own prepare_thread_for_crashes call.
 */
#include "platform/crash_log.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "platform/page_memory.h"
#include "platform/posix/thread_record.h"

namespace quarn::platform {

namespace {

// Read by signal handlers, so plain storage: written during start-up only.
char g_log_path[4096] = {};
// Set as the last step of installation; until then record_crash writes nothing.
std::atomic<bool> g_installed{false};
std::atomic<int> g_style{static_cast<int>(CrashLogStyle::daemon)};
// Set once std::terminate has logged, so the abort that follows adds no block.
std::atomic<bool> g_terminate_logged{false};
std::terminate_handler g_previous_terminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Indexed by signal number, hence NSIG slots although only those of kFatalSignals are filled.
struct sigaction g_previous_action[NSIG];

constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackBytes = 64 * 1024;

void write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    // An interrupted write is tried again; after another failure the rest is dropped, since a
    // dying process has no one to tell.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A fixed buffer that async-signal-safe code can format into.
class LineBuffer {
 public:
  // Text that no longer fits is cut without notice, as a handler cannot grow the buffer.
  void add(const char* text) {
    while (*text && used_ < sizeof buf_) buf_[used_++] = *text++;
  }
  void add_number(unsigned long long value, unsigned base = 10) {
    char digits[32];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse: 255 in base 16 gives f, f and
    // 4011 in base 10 gives 1, 1, 0, 4. Testing after the first round makes zero print as "0". A
    // 64-bit value has at most 20 decimal digits, so 32 places are enough for bases 10 and 16.
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    while (n > 0 && used_ < sizeof buf_) buf_[used_++] = digits[--n];
  }
  void write_to(int fd) const { write_all(fd, buf_, used_); }
  const char* data() const { return buf_; }
  std::size_t size() const { return used_; }

 private:
  char buf_[1024];
  std::size_t used_ = 0;
};

int open_log() {
  // O_APPEND puts each write at the current end, so blocks of several processes do not overwrite
  // each other. O_NOFOLLOW makes the open fail when the log's own name is a symbolic link.
  return ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void add_header(LineBuffer& line) {
  if (static_cast<CrashLogStyle>(g_style.load()) == CrashLogStyle::daemon) {
    line.add("==== daemon panic (pid ");
    line.add_number(static_cast<unsigned long long>(::getpid()));
    line.add(") ====\n");
  } else {
    line.add("==== panic (pid ");
    line.add_number(static_cast<unsigned long long>(::getpid()));
    line.add(", thread ");
    line.add(detail::thread_name_for_crash());
    line.add(") ====\n");
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Tells which member of siginfo_t holds a value: the sender's pid for a signal that was sent, the
// address for a fault. A signal from raise() counts as sent and shows this process's own pid.
bool sent_by_a_process(const siginfo_t* info) {
  return info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE;
}

// Async-signal-safe: no allocation, no locks, only write, open and close.
void write_signal_block(int sig, const siginfo_t* info) {
  int fd = open_log();
  if (fd < 0) return;
  LineBuffer head;
  add_header(head);
  head.add("fatal signal ");
  head.add(signal_name(sig));
  head.add(" (");
  head.add_number(static_cast<unsigned>(sig));
  head.add(") in thread '");
  head.add(detail::thread_name_for_crash());
  head.add("'");
  if (sent_by_a_process(info)) {
    head.add(", sent by pid ");
    head.add_number(static_cast<unsigned long long>(info->si_pid));
  } else if (sig != SIGABRT) {
    head.add(", fault address 0x");
    head.add_number(reinterpret_cast<unsigned long long>(info->si_addr), 16);
  }
  head.add("\nbacktrace:\n");
  // Written before the stack is walked, so the reason is in the log even if the walk over a
  // damaged stack faults.
  head.write_to(fd);
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  LineBuffer tail;
  tail.add("\n");
  tail.write_to(fd);
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  int saved_errno = errno;
  if (!(sig == SIGABRT && g_terminate_logged.load())) write_signal_block(sig, info);
  // Then what would have happened without us: the previous disposition, run
  // by re-raising. A fault re-raises itself when the instruction is retried.
  ::sigaction(sig, &g_previous_action[sig], nullptr);
  // The signal is blocked while its handler runs, so the raise below stays pending and takes
  // effect under the restored disposition once this handler returns.
  errno = saved_errno;
  ::raise(sig);
}

std::string describe_current_exception() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "no exception is active";
  try {
    // Rethrowing is the way to reach the exception's type from an exception_ptr; both catch
    // clauses end it here.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string("uncaught exception: ") + e.what();
  } catch (...) {
    return "uncaught exception of unknown type";
  }
}

void on_terminate() {
  record_crash("terminate called in thread '" + std::string(detail::thread_name_for_crash()) +
               "': " + describe_current_exception());
  // Set only after the report, so an abort while reporting still gets a signal block.
  g_terminate_logged.store(true);
  // A terminate handler should not return; if the earlier one does, the abort below still ends the
  // process.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install_handlers() {
  // The first backtrace may load the unwinder, which allocates: do it now,
  // not inside a signal handler.
  void* warm[1];
  ::backtrace(warm, 1);
  g_previous_terminate = std::set_terminate(on_terminate);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK lets the handler run when the thread's own stack is used up, which is itself a
  // cause of SIGSEGV.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &action, &g_previous_action[sig]);
}

struct AltStack {
  // Whole pages of their own: untouched until a handler runs, so a thread
  // that never crashes holds none of it resident.
  PageMemory memory;
  // The body runs before `memory` is destroyed, so the kernel stops using the pages before they
  // are given back.
  ~AltStack() {
    if (!memory) return;
    stack_t off {};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
};

thread_local AltStack t_alt_stack;

}  // namespace

namespace detail {

void prepare_thread_for_crashes() {
  if (t_alt_stack.memory) return;
  auto memory = PageMemory::map(kAltStackBytes);
  // Not fatal: without an alternate stack the handlers run on the thread's ordinary one, and only
  // a stack overflow goes unlogged.
  if (!memory.ok()) return;
  stack_t stack {};
  stack.ss_sp = memory->data();
  stack.ss_size = memory->size();
  // The pages are kept only if the kernel took them; otherwise the local owner returns them on
  // leaving.
  if (::sigaltstack(&stack, nullptr) == 0) t_alt_stack.memory = std::move(*memory);
}

}  // namespace detail

void install_crash_log(const std::filesystem::path& log, CrashLogStyle style) {
  const std::string& text = log.native();
  // Leaves room for the terminator, so at most 4095 bytes are copied.
  std::size_t n = std::min(text.size(), sizeof g_log_path - 1);
  std::memcpy(g_log_path, text.data(), n);
  g_log_path[n] = '\0';
  g_style.store(static_cast<int>(style));
  static std::once_flag once;
  // A later call changes the path and style but does not install again; doing so would save our
  // own handlers as the previous ones, and re-raising would loop.
  std::call_once(once, [] {
    install_handlers();
    detail::prepare_thread_for_crashes();
    g_installed.store(true);
  });
}

void record_crash(std::string_view report) {
  if (!g_installed.load()) return;
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  // One allocation holds the array and its texts, hence the single free below. It is null when
  // memory is short, and each frame is then written as "?".
  char** symbols = ::backtrace_symbols(frames, count);
  LineBuffer head;
  add_header(head);
  // Formatted whole, then written with one call, so that blocks of several
  // failing threads do not interleave.
  std::string block(head.data(), head.size());
  block += report;
  block += "\nbacktrace:\n";
  for (int i = 0; i < count; ++i) {
    block += symbols ? symbols[i] : "?";
    block += '\n';
  }
  std::free(symbols);
  block += '\n';
  int fd = open_log();
  if (fd < 0) return;
  write_all(fd, block.data(), block.size());
  ::close(fd);
}

}  // namespace quarn::platform
