// A real quarn-relay whose receivers stopped reading while senders flood
// them: its queues together hold no more than their budget, and a pair
// whose receiver keeps up is still served while the budget is full.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <thread>

#include "support/echo_pair.h"
#include "support/process_probe.h"
#include "support/relay_client.h"
#include "support/relay_process.h"

namespace quarn::remote::relay_queues {
namespace {

using namespace std::chrono_literals;
namespace wire = relay_wire;

constexpr std::size_t kMiB = 1024 * 1024;

TEST(RelayQueues, SlowReceiversHoldNoMoreThanTheBudgetAndOthersAreServed) {
  constexpr std::size_t kBudgetMiB = 16;
  constexpr std::size_t kReceivers = 32;
  // Each sender sends each receiver more than its share of the receiver's
  // 4 MiB queue, after what the sockets' buffers take: without a bound for
  // all, the queues would hold 128 MiB.
  constexpr std::size_t kPerReceiver = 3 * kMiB;
  constexpr std::size_t kPacket = 60 * 1024;
  // Silent receivers stay logged in for the whole test.
  test::RelayProcess relay({"--queue-limit-mb", std::to_string(kBudgetMiB), "--idle-timeout-ms", "600000"},
                           "127.0.0.1:0", {}, {{"ASAN_OPTIONS", "quarantine_size_mb=16"}});
  ASSERT_GT(relay.port(), 0) << relay.process().err();
  const auto pid = static_cast<std::uint32_t>(relay.process().pid());
  test::EchoPair pair(relay.port());
  ASSERT_TRUE(pair.echoes("before the flood"));
  const test::ProcessUsage before = test::usage_of(pid);

  asio::io_context io;
  auto logged_in = [&](bool reads) -> std::optional<std::pair<test::RawRelayClient, DeviceKey>> {
    auto client = test::RawRelayClient::connect(io, relay.port());
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client) return std::nullopt;
    // A receiver that never reads: its socket holds little, so its packets
    // wait in the relay.
    int small = 4096;
    if (!reads) ::setsockopt(client->socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto key = DeviceKey::generate();
    auto shaken = client->handshake();
    EXPECT_TRUE(shaken.ok()) << shaken.error();
    auto in = shaken ? client->log_in(key) : shaken;
    EXPECT_TRUE(in.ok()) << in.error();
    if (!in) return std::nullopt;
    return std::pair{std::move(*client), key};
  };
  std::vector<test::RawRelayClient> receivers;
  std::vector<EndpointId> receiver_ids;
  for (std::size_t i = 0; i < kReceivers; ++i) {
    auto receiver = logged_in(false);
    ASSERT_TRUE(receiver);
    receiver_ids.push_back(receiver->second.public_key());
    receivers.push_back(std::move(receiver->first));
  }
  std::vector<test::RawRelayClient> senders;
  for (int i = 0; i < 2; ++i) {
    auto sender = logged_in(true);
    ASSERT_TRUE(sender);
    senders.push_back(std::move(sender->first));
  }

  // Both senders flood every receiver in turn, a packet at a time, then
  // fill what room is left with tiny packets, as a flood that means to
  // leave none would.
  std::vector<std::thread> floods;
  std::atomic<bool> flood_failed = false;
  for (auto& sender : senders)
    floods.emplace_back([&] {
      std::vector<std::uint8_t> packet(kPacket, 0x5a), message;
      auto send = [&](const EndpointId& to, std::span<const std::uint8_t> bytes) {
        message.clear();
        wire::append(message, wire::Type::send, to, bytes);
        if (!sender.write(message)) flood_failed = true;
      };
      for (std::size_t sent = 0; sent < kPerReceiver; sent += kPacket)
        for (const auto& id : receiver_ids) send(id, packet);
      for (int round = 0; round < 100; ++round)
        for (const auto& id : receiver_ids) send(id, std::span(packet).first(16));
    });
  // The pair keeps being served meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pair.echoes("during the flood " + std::to_string(i))) << i;
  for (auto& flood : floods) flood.join();
  ASSERT_FALSE(flood_failed.load()) << relay.process().err();

  // Every receiver's queue is as full as the budget lets it be, and stays
  // so: none of them reads.
  const test::ProcessUsage during = test::usage_of(pid);
  const double added_mib = static_cast<double>(during.resident_kib - before.resident_kib) / 1024;
  std::printf("relay before %llu KiB, %llu threads; with %zu receivers that stopped reading and %zu MiB sent to "
              "them, %llu KiB (%.1f MiB more), %llu threads\n",
              static_cast<unsigned long long>(before.resident_kib), static_cast<unsigned long long>(before.threads),
              kReceivers, 2 * kReceivers * kPerReceiver / kMiB, static_cast<unsigned long long>(during.resident_kib),
              added_mib, static_cast<unsigned long long>(during.threads));
  // The budget, the ciphertext each connection keeps for its socket (a
  // quarter of a megabyte and a batch), and room for the allocator.
  EXPECT_LT(added_mib, static_cast<double>(kBudgetMiB + kReceivers + 24));
  EXPECT_EQ(during.threads, before.threads);

  // With the budget full of packets nobody takes, the pair's still pass,
  // and a pair that comes now logs in and is served too.
  EXPECT_TRUE(pair.echoes(std::string(256 * 1024, 'f')));
  test::EchoPair newcomers(relay.port());
  EXPECT_TRUE(newcomers.echoes("logged in at the bound"));
  EXPECT_TRUE(relay.process().running());
}

}  // namespace
}  // namespace quarn::remote::relay_queues
