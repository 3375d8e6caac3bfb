// A real quarn-relay whose descriptor table is full, as when the system's
// limit is lower than the relay's own bounds allow for: accepting fails with
// EMFILE, and the relay pauses instead of trying again at once, says so,
// keeps serving the endpoints logged in, and accepts again once descriptors
// are free.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/echo_pair.h"
#include "support/process_probe.h"
#include "support/relay_client.h"
#include "support/relay_process.h"

namespace quarn::remote::relay_descriptors {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t open_descriptors(int pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

TEST(RelayDescriptors, AFullDescriptorTablePausesAcceptingAndServingResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan checks a call on a polymorphic object it has not met before by
  // probing the object's memory through a pipe; with the relay's table full
  // the pipe is refused, the check reports a sound object as invalid and
  // ends the relay. The default build runs this test.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of the table this test fills";
#endif
  test::RelayProcess relay;
  ASSERT_GT(relay.port(), 0) << relay.process().err();
  const int pid = relay.process().pid();
  test::EchoPair pair(relay.port());
  ASSERT_TRUE(pair.echoes("before"));

  // The running relay may open only a few more descriptors than it holds.
  const std::size_t held = open_descriptors(pid);
  rlimit lowered{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &lowered), 0);
  lowered.rlim_cur = held + 4;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);

  // More silent connections than that: the kernel completes them all, and
  // the relay's accept runs out of descriptors.
  asio::io_context io;
  std::vector<test::RawRelayClient> crowd;
  for (int i = 0; i < 32; ++i) {
    auto client = test::RawRelayClient::connect(io, relay.port());
    ASSERT_TRUE(client.ok()) << client.error();
    crowd.push_back(std::move(*client));
  }
  ASSERT_TRUE(test::wait_for([&] { return relay.process().err().find("cannot accept connections") != std::string::npos; }))
      << relay.process().err();
  EXPECT_NE(relay.process().err().find("Too many open files"), std::string::npos) << relay.process().err();

  // The table stays full until the relay ends the first silent ones at its
  // login limit; meanwhile a relay that tried again at once would use a
  // whole core.
  const double cpu_from = test::usage_of(static_cast<std::uint32_t>(pid)).cpu_seconds;
  const auto full_from = Clock::now();
  EXPECT_TRUE(pair.echoes("while the table is full"));
  EXPECT_TRUE(test::wait_for([&] {
    return std::any_of(crowd.begin(), crowd.end(), [](auto& c) { return test::ended_by_peer(c.socket()); });
  }, 30s));
  const double cpu = test::usage_of(static_cast<std::uint32_t>(pid)).cpu_seconds - cpu_from;
  const double wall = std::chrono::duration<double>(Clock::now() - full_from).count();
  std::printf("relay with a full descriptor table: %.2f s of processor time in %.2f s\n", cpu, wall);
  EXPECT_LT(cpu, std::max(wall / 2, 0.5)) << cpu << " s of processor time in " << wall << " s";

  // The crowd leaves: the relay takes what is left of it, and a new pair of
  // endpoints logs in and is served.
  crowd.clear();
  test::EchoPair newcomers(relay.port());
  EXPECT_TRUE(newcomers.echoes("after"));
  EXPECT_TRUE(pair.echoes("after"));
  EXPECT_NE(relay.process().err().find("accepting connections again"), std::string::npos) << relay.process().err();
}

}  // namespace
}  // namespace quarn::remote::relay_descriptors
