#include "shell/stall_stacks.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace quarn::shell {
namespace {

constexpr int kFrames = 40;
constexpr int kSignal = SIGPROF;

// The one slot the handler writes: it may touch nothing else. Set up once
// by the main thread, read by the one watch thread.
struct Slot {
  pthread_t main{};
  std::atomic<int> state{0};  // 0 idle, 1 asked, 2 taken
  void* frames[kFrames] = {};
  int count = 0;
  bool ready = false;
};

Slot& slot() {
  static Slot* s = new Slot;
  return *s;
}

void take_frames(int) {
  Slot& s = slot();
  if (s.state.load() != 1) return;
  s.count = ::backtrace(s.frames, kFrames);
  s.state.store(2);
}

std::string name_of(void* address) {
  Dl_info info{};
  char text[512];
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    std::snprintf(text, sizeof text, "?+%p", address);
  } else {
    const auto offset = reinterpret_cast<char*>(address) - reinterpret_cast<char*>(info.dli_fbase);
    std::snprintf(text, sizeof text, "%s+0x%tx", info.dli_fname, offset);
  }
  return text;
}

}  // namespace

void prepare_stack_sampling() {
  Slot& s = slot();
  if (s.ready) return;
  s.main = ::pthread_self();
  // The first backtrace loads the unwinder, which the handler must not do.
  void* warm[2];
  (void)::backtrace(warm, 2);
  struct sigaction action {};
  action.sa_handler = take_frames;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  s.ready = ::sigaction(kSignal, &action, nullptr) == 0;
}

std::vector<std::string> sample_main_stack(std::chrono::milliseconds wait) {
  Slot& s = slot();
  if (!s.ready) return {};
  s.state.store(1);
  if (::pthread_kill(s.main, kSignal) != 0) {
    s.state.store(0);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (s.state.load() != 2) {
    if (std::chrono::steady_clock::now() > deadline) {
      s.state.store(0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::string> out;
  // The first two frames are the handler's and the signal trampoline's.
  for (int i = 2; i < s.count; ++i) out.push_back(name_of(s.frames[i]));
  s.state.store(0);
  return out;
}

}  // namespace quarn::shell
