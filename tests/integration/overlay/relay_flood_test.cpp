// A real quarn-relay under a crowd of connections that never log in (half
// plain TCP, half with TLS done), from many loopback addresses: its threads
// and memory stay bounded, it ends the silent connections, and endpoints
// that logged in keep being served, new ones included.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/descriptor_limit.h"
#include "remote/overlay_endpoint.h"
#include "support/echo_pair.h"
#include "support/process_probe.h"
#include "support/relay_client.h"
#include "support/relay_process.h"

namespace quarn::remote::relay_flood {
namespace {

using namespace std::chrono_literals;

using test::EchoPair;
using test::ended_by_peer;

struct FloodCase {
  const char* name;
  std::vector<std::string> launcher;  // how the relay starts
};

TEST(RelayFlood, SilentConnectionsCostLittleAndEndWhileEndpointsAreServed) {
  // The crowd takes a descriptor each on this side too.
  const std::size_t limit = platform::raise_descriptor_limit();
  const std::size_t crowd = std::min<std::size_t>(1000, limit > 300 ? limit - 200 : 100);
  if (crowd < 1000) std::printf("descriptor limit %zu: a crowd of %zu connections\n", limit, crowd);
  const FloodCase cases[] = {
      {"with the system's descriptor limit", {}},
      // Far fewer descriptors than the crowd: the relay must not run out.
      {"with 256 descriptors", {"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the relay holds is measured, not what it has freed: a sanitized
    // build keeps up to 256 MiB of freed memory resident to catch late uses,
    // more than the crowd's handshakes allocate and free in all. A small
    // quarantine still catches a use soon after the free.
    test::RelayProcess relay({}, "127.0.0.1:0", c.launcher, {{"ASAN_OPTIONS", "quarantine_size_mb=16"}});
    ASSERT_GT(relay.port(), 0) << relay.process().err();
    const auto pid = static_cast<std::uint32_t>(relay.process().pid());
    EchoPair pair(relay.port());
    ASSERT_TRUE(pair.echoes("before the crowd"));
    const test::ProcessUsage before = test::usage_of(pid);

    asio::io_context io;
    std::vector<test::RawRelayClient> silent;
    std::size_t handshakes = 0;
    auto opened = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < crowd; ++i) {
      // 200 sources of five connections each (127.0.0.1 is the endpoints').
      auto client = test::RawRelayClient::connect(io, relay.port(), "127.0.0." + std::to_string(2 + i % 200));
      ASSERT_TRUE(client.ok()) << client.error();
      // The relay may already have made an older one give way: its
      // handshake then fails, as it should.
      if (i % 2 == 1 && client->handshake(5s).ok()) ++handshakes;
      silent.push_back(std::move(*client));
    }
    const test::ProcessUsage during = test::usage_of(pid);
    std::printf("%s: relay before %llu KiB, %llu threads; with %zu silent connections (%zu with TLS) %llu KiB, "
                "%llu threads, %.2f s of processor time to take them\n",
                c.name, static_cast<unsigned long long>(before.resident_kib),
                static_cast<unsigned long long>(before.threads), crowd, handshakes,
                static_cast<unsigned long long>(during.resident_kib), static_cast<unsigned long long>(during.threads),
                during.cpu_seconds - before.cpu_seconds);
    EXPECT_GT(handshakes, 0u);
    EXPECT_EQ(during.threads, before.threads);
    EXPECT_LT(during.resident_kib, before.resident_kib + 64 * 1024);

    // Logged-in endpoints are served meanwhile, and a new one logs in.
    EXPECT_TRUE(pair.echoes("while the crowd waits"));
    EchoPair newcomers(relay.port());
    EXPECT_TRUE(newcomers.echoes("logged in during the crowd"));

    // Every silent connection is ended: at once, when it gave way, or at
    // the login limit. Meanwhile the relay has little to do: a loop spinning
    // on a full descriptor table would use a whole core.
    const double idle_from = test::usage_of(pid).cpu_seconds;
    auto idle_start = std::chrono::steady_clock::now();
    std::size_t open = silent.size();
    EXPECT_TRUE(test::wait_for([&] {
      open = std::count_if(silent.begin(), silent.end(), [](auto& s) { return !ended_by_peer(s.socket()); });
      return open == 0;
    }, 15s)) << open << " still open";
    double idle_cpu = test::usage_of(pid).cpu_seconds - idle_from;
    double idle_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_start).count();
    EXPECT_LT(idle_cpu, std::max(idle_wall / 2, 0.5)) << idle_cpu << " s of processor time in " << idle_wall << " s";
    std::printf("%s: every silent connection ended %.1f s after the first was opened\n", c.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count());
    EXPECT_TRUE(pair.echoes("after the crowd"));
  }
}

}  // namespace
}  // namespace quarn::remote::relay_flood
