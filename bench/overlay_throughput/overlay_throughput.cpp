// Throughput and round-trip time of one stream on loopback: plain TCP, the
// overlay on its direct path and the overlay through a real quarn-relay.
//   bench_overlay [--mib N] [--rounds N] [--only tcp|direct|relayed]
// Goals: direct at least 300 MB/s, relayed at least 150 MB/s.

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "remote/overlay_endpoint.h"
#include "support/daemon_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quarn::remote::DeviceKey;
using quarn::remote::Endpoint;
using quarn::remote::EndpointOptions;
using quarn::remote::Link;

// One way of moving bytes: blocking write and read on each end.
struct Pipe {
  // A write returns true once all n bytes are taken. A read may return fewer than asked, and 0
  // means the stream ended or failed; measure() depends on both.
  std::function<bool(const std::uint8_t*, std::size_t)> write_a, write_b;
  std::function<std::size_t(std::uint8_t*, std::size_t)> read_a, read_b;
};

// Filled by measure(); the numbers count only while failure is empty, which report() checks first.
struct Figures {
  // Why the stream gave no figure; empty when it moved all it was asked to.
  std::string failure;
  double mb_per_s = 0;
  double cpu_ms_per_mib = 0;  // processor time of both ends (and the relay) per MiB moved
  double rtt_median_us = 0, rtt_p99_us = 0;
};

// Processor time a process has used so far, user and system, in seconds.
double cpu_seconds(int pid) {
  // A pid of 0 stands for this process.
  std::ifstream in("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself hold spaces or a ')', so fields are
  // counted from the last one. Skipping two characters lands on the state, field 3.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // utime and stime are the 14th and 15th fields; the state is the 3rd.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  // Ticks become seconds by the system's clock rate: 250 ticks at 100 per second are 2.5 s.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Loops because one read may bring only part of the message; false when the stream ends before n
// bytes.
bool read_exact(const std::function<std::size_t(std::uint8_t*, std::size_t)>& read, std::uint8_t* into,
                std::size_t n) {
  while (n > 0) {
    std::size_t got = read(into, n);
    if (got == 0) return false;
    into += got;
    n -= got;
  }
  return true;
}

// Runs two phases over the same pipe: a bulk transfer from a to b, then an echo from a to b and
// back. The first failure ends the measurement with its reason in place of the figures.
Figures measure(Pipe& pipe, std::size_t bytes, int rounds, int relay_pid) {
  Figures f;
  // Both ends run in this process, so one reading covers them; the relay is a process of its own
  // and is added when it carries the stream.
  auto cpu_now = [&] { return cpu_seconds(0) + (relay_pid > 0 ? cpu_seconds(relay_pid) : 0); };
  double cpu_start = cpu_now();
  std::vector<std::uint8_t> block(256 * 1024);
  // Neighbouring bytes differ (0, 131, 6, ...), so data shifted by one position shows up in the
  // comparison below.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131);
  auto start = Clock::now();
  std::size_t sent = 0;
  // Writing needs its own thread: a blocking write of the whole stream could wait forever with
  // nobody reading on the other end.
  std::thread sender([&] {
    while (sent < bytes) {
      const std::size_t n = std::min(block.size(), bytes - sent);
      if (!pipe.write_a(block.data(), n)) return;
      sent += n;
    }
  });
  std::vector<std::uint8_t> sink(256 * 1024);
  std::size_t received = 0;
  // After a mismatch the comparing stops but the reading goes on, so the sender can still finish
  // and be joined.
  bool same = true;
  while (received < bytes) {
    // Capped at what is still due, so the read never asks for more than this phase sends.
    std::size_t got = pipe.read_b(sink.data(), std::min(sink.size(), bytes - received));
    if (got == 0) break;
    // Every block is the same, so byte k of the stream is block[k % size].
    for (std::size_t i = 0; i < got && same; i += 4093)
      same = sink[i] == block[(received + i) % block.size()];
    received += got;
  }
  // Taken when the last byte has arrived, before the join, so the thread's end is not timed.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The failure text reads sent, which is plain memory shared with the sender; only the join makes
  // that read valid.
  sender.join();
  if (received < bytes) {
    f.failure = "the stream ended after " + std::to_string(received) + " of " + std::to_string(bytes) + " bytes (" +
                std::to_string(sent) + " written)";
    return f;
  }
  if (!same) {
    f.failure = "the bytes that arrived differ from those written";
    return f;
  }
  // Decimal megabytes here, binary MiB for the processor time: 256 MiB in 0.5 s is 268,435,456 /
  // 0.5 / 1e6, about 536.9 MB/s. The processor time is read before the round trips begin, so they
  // add nothing to it.
  f.mb_per_s = received / seconds / 1e6;
  f.cpu_ms_per_mib = (cpu_now() - cpu_start) * 1e3 / (static_cast<double>(received) / (1 << 20));

  // Round trips of a 64-byte message, the size of a key press frame.
  std::vector<double> samples;
  std::uint8_t message[64] = {1};
  // End b sends each message back from its own thread while this one times the full trip at end a.
  std::thread echo([&] {
    std::uint8_t in[64];
    for (int i = 0; i < rounds; ++i) {
      if (!read_exact(pipe.read_b, in, sizeof in) || !pipe.write_b(in, sizeof in)) return;
    }
  });
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (!pipe.write_a(message, sizeof message) || !read_exact(pipe.read_a, message, sizeof message)) break;
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  echo.join();
  // Either side stopping early leaves fewer samples than rounds, and a partial set gives no
  // figure.
  if (samples.size() < static_cast<std::size_t>(rounds)) {
    f.failure = "the stream ended after " + std::to_string(samples.size()) + " of " + std::to_string(rounds) +
                " round trips";
    return f;
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    // With 2000 sorted samples the median is index 1000 and the 99th percentile index 1980.
    f.rtt_median_us = samples[samples.size() / 2];
    f.rtt_p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
  return f;
}

// The closures hold the links by shared pointer, so the pipe keeps both ends alive while it
// exists.
Pipe link_pipe(std::shared_ptr<Link> a, std::shared_ptr<Link> b) {
  auto writer = [](std::shared_ptr<Link> l) {
    return [l](const std::uint8_t* p, std::size_t n) { return l->write_all({p, n}).ok(); };
  };
  auto reader = [](std::shared_ptr<Link> l) {
    return [l](std::uint8_t* p, std::size_t n) -> std::size_t {
      auto got = l->read_some({p, n});
      // An error and an end of stream both become 0, as Pipe's readers require.
      return got ? *got : 0;
    };
  };
  return {writer(a), writer(b), reader(a), reader(b)};
}

// Prints one stream's row, with its share of the plain TCP stream of the
// same run (when that ran) and of its goal; false when it gave no figure.
bool report(const char* name, const Figures& f, double goal, double tcp_mb_per_s) {
  if (!f.failure.empty()) {
    std::printf("%-16s no figure: %s\n", name, f.failure.c_str());
    return false;
  }
  char ratios[96] = "";
  // A goal of 0, as the plain TCP row passes, leaves the ratios out.
  if (goal > 0) {
    char of_tcp[32] = "";
    if (tcp_mb_per_s > 0) std::snprintf(of_tcp, sizeof of_tcp, "  %.2f x tcp", f.mb_per_s / tcp_mb_per_s);
    std::snprintf(ratios, sizeof ratios, "%s  %.2f x goal (%s)", of_tcp, f.mb_per_s / goal,
                  f.mb_per_s >= goal ? "met" : "below");
  }
  std::printf("%-16s %10.1f MB/s %8.2f ms %10.1f us %10.1f us%s\n", name, f.mb_per_s, f.cpu_ms_per_mib,
              f.rtt_median_us, f.rtt_p99_us, ratios);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 256;
  int rounds = 2000;
  std::string only;  // one stream alone, for profiling it
  // Options come in name and value pairs; an unknown name is skipped with its value, and a last
  // name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  std::size_t bytes = mib * 1024 * 1024;
  std::printf("%u cores, %zu MiB per stream, %d round trips\n", std::thread::hardware_concurrency(), mib, rounds);
  std::printf("%-16s %15s %11s %13s %13s\n", "stream", "throughput", "cpu/MiB", "rtt median", "rtt p99");
  // Text that is not a number parses as 0 and is refused here too.
  if (bytes == 0 || rounds <= 0) {
    std::fprintf(stderr, "nothing to measure: --mib and --rounds must be above 0\n");
    return 1;
  }
  double tcp_mb_per_s = 0;

  // Plain TCP on loopback.
  if (wanted("tcp")) {
    asio::io_context io;
    // Port 0 lets the system pick a free one, which connect() then takes from local_endpoint().
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket a(io), b(io);
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // for a listening socket.
    a.connect(acceptor.local_endpoint());
    acceptor.accept(b);
    // Otherwise small writes could be held back to be merged, which would distort the round trips.
    a.set_option(asio::ip::tcp::no_delay(true));
    b.set_option(asio::ip::tcp::no_delay(true));
    // These closures refer to the sockets without owning them, so a and b must outlive the pipe.
    auto writer = [](asio::ip::tcp::socket& s) {
      return [&s](const std::uint8_t* p, std::size_t n) {
        asio::error_code ec;
        asio::write(s, asio::buffer(p, n), ec);
        return !ec;
      };
    };
    auto reader = [](asio::ip::tcp::socket& s) {
      return [&s](std::uint8_t* p, std::size_t n) -> std::size_t {
        asio::error_code ec;
        std::size_t got = s.read_some(asio::buffer(p, n), ec);
        return ec ? 0 : got;
      };
    };
    Pipe pipe{writer(a), writer(b), reader(a), reader(b)};
    Figures f = measure(pipe, bytes, rounds, 0);
    if (!report("tcp loopback", f, 0, 0)) return 1;
    tcp_mb_per_s = f.mb_per_s;
  }

  quarn::test::TempDir dir{"quarn-bench-relay"};
  quarn::test::ChildProcess relay({QUARN_RELAY_BIN, "--listen", "127.0.0.1:0"}, {}, dir.path(), dir.path());
  // A newline shows that the line naming the port is complete; reading it sooner could cut the
  // number short.
  if (!quarn::test::wait_for([&] { return relay.out().find('\n') != std::string::npos; })) {
    std::fprintf(stderr, "relay did not start: %s\n", relay.err().c_str());
    return 1;
  }
  int port = std::stoi(relay.out().substr(relay.out().rfind(':') + 1));
  for (bool direct : {true, false}) {
    if (!wanted(direct ? "direct" : "relayed")) continue;
    EndpointOptions options;
    options.relay_host = "127.0.0.1";
    options.relay_port = static_cast<std::uint16_t>(port);
    options.insecure_relay = true;
    // The only option that differs between the two runs.
    options.direct_paths = direct;
    options.udp_host = "127.0.0.1";
    auto node_key = DeviceKey::generate();
    auto node = Endpoint::bind(node_key, options);
    auto app = Endpoint::bind(DeviceKey::generate(), options);
    if (!node || !app) {
      std::fprintf(stderr, "bind failed\n");
      return 1;
    }
    auto link = (*app)->dial(node_key.public_key(), 15s);
    if (!link) {
      std::fprintf(stderr, "dial failed: %s\n", link.error().text.c_str());
      return 1;
    }
    // One byte goes out before the accept and is read on the accepted side. It must be consumed
    // here, or the measured stream would start one byte late and fail the comparison.
    std::uint8_t hello = 0;
    (void)(*link)->write_all({&hello, 1});
    auto served = (*node)->accept(15s);
    if (!served || !(*served).read_some({&hello, 1})) {
      std::fprintf(stderr, "the node did not take the link\n");
      return 1;
    }
    // Measuring waits for the direct path, so that this row does not time bytes carried by the
    // relay.
    if (direct && !quarn::test::wait_for([&] {
          return (*link)->path_info().kind == quarn::remote::PathKind::direct;
        }, 15s)) {
      std::fprintf(stderr, "no direct path\n");
      return 1;
    }
    Pipe pipe = link_pipe(*link, served);
    // The relay's processor time is charged only to the relayed row. When plain TCP did not run,
    // tcp_mb_per_s is still 0 and report() leaves out that ratio.
    if (!report(direct ? "overlay direct" : "overlay relayed", measure(pipe, bytes, rounds, direct ? 0 : relay.pid()),
                direct ? 300 : 150, tcp_mb_per_s))
      return 1;
  }
  return 0;
}
