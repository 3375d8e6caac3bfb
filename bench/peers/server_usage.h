#pragma once
// What a server process spent while it carried output: processor time and
// context switches, summed over every thread it has.

#include <cstdint>

namespace quarn::bench {

struct ServerUsage {
  double cpu_ns = 0;       // time on a processor, all threads
  double switches = 0;     // voluntary and involuntary context switches, all threads

  ServerUsage operator-(const ServerUsage& before) const {
    return {cpu_ns - before.cpu_ns, switches - before.switches};
  }
};

// The sums over the threads of `pid` alive now. Threads that ended before are
// not counted, so take both readings while the same threads serve.
ServerUsage server_usage(int pid);

}  // namespace quarn::bench
