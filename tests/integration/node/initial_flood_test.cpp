// A real quarnd serving a device through a real quarn-relay while another
// key, logged in at the same relay, floods the node's id with packets shaped
// as QUIC Initials: the node's memory and threads stay bounded during the
// flood and come back after it, and requests on the device's connection
// keep being answered.

#include <gtest/gtest.h>

#include <gnutls/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "integration/node/node_rig.h"
#include "support/process_probe.h"
#include "support/relay_client.h"

namespace quarn::test {
namespace {

namespace wire = remote::relay_wire;

// A long-header packet of QUIC version 1, type Initial, with fresh
// connection ids and a random body: every one looks like a new connection.
void append_initial(std::vector<std::uint8_t>& out, const remote::EndpointId& to) {
  std::array<std::uint8_t, 1200> packet{};
  gnutls_rnd(GNUTLS_RND_NONCE, packet.data(), packet.size());
  std::size_t at = 0;
  packet[at++] = 0xc0 | (packet[0] & 0x03);  // long header, fixed bit, Initial
  for (std::uint8_t b : {0, 0, 0, 1}) packet[at++] = b;
  packet[at] = 8 + packet[at] % 13;  // destination id: 8 to 20 bytes
  at += 1 + packet[at];
  packet[at] = packet[at] % 21;  // source id: 0 to 20 bytes
  at += 1 + packet[at];
  packet[at++] = 0;  // no token
  std::size_t rest = packet.size() - at - 2;
  packet[at++] = static_cast<std::uint8_t>(0x40 | rest >> 8);
  packet[at++] = static_cast<std::uint8_t>(rest);
  std::vector<std::uint8_t> body(to.begin(), to.end());
  body.insert(body.end(), packet.begin(), packet.end());
  wire::append(out, wire::Type::send, body);
}

TEST(NodeUnderFlood, InitialShapedPacketsCostTheNodeLittleAndLiveRequestsFlow) {
  NodeRig rig;
  ASSERT_GT(rig.relay.port(), 0);
  // The node's memory is what it holds: a sanitized build would keep up to
  // 256 MiB of what it freed.
  rig.extra_env["ASAN_OPTIONS"] = "quarantine_size_mb=16";
  rig.start_node();
  const std::string node_id = rig.node_id();
  auto node_key = remote::parse_endpoint_id(node_id);
  ASSERT_TRUE(node_key.ok());

  // The device pairs and keeps a connection whose packets all go through the relay.
  OtherDevice device(rig.relay.port(), false);
  ASSERT_TRUE(device.pair(node_id, rig.issue_token()).ok());
  auto client = device.connect(node_id, std::make_shared<RecordingSink>());
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE((*client)->list_sessions().ok());

  // Waits of 95 in 100 requests, in milliseconds, while `going` holds.
  auto p95_of = [](std::vector<double> waits) {
    std::sort(waits.begin(), waits.end());
    return waits.empty() ? 0.0 : waits[std::min(waits.size() - 1, waits.size() * 95 / 100)];
  };
  // What a request waits on this machine as it is now, before any flood.
  std::vector<double> calm_ms;
  for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE((*client)->list_sessions().ok());
    calm_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
  }
  const double calm_p95 = p95_of(calm_ms);

  const auto pid = static_cast<std::uint32_t>(rig.node->pid());
  const ProcessUsage before = usage_of(pid);

  asio::io_context io;
  auto flooder = RawRelayClient::connect(io, rig.relay.port());
  ASSERT_TRUE(flooder.ok()) << flooder.error();
  ASSERT_TRUE(flooder->handshake().ok());
  ASSERT_TRUE(flooder->log_in(remote::DeviceKey::generate()).ok());

  constexpr auto kFlood = std::chrono::seconds(8);
  std::atomic<bool> flooding{true};
  std::atomic<std::uint64_t> sent{0};
  std::thread flood([&] {
    std::vector<std::uint8_t> batch;
    auto until = std::chrono::steady_clock::now() + kFlood;
    while (std::chrono::steady_clock::now() < until) {
      batch.clear();
      for (int i = 0; i < 64; ++i) append_initial(batch, *node_key);
      if (!flooder->write(batch).ok()) break;
      sent += 64;
    }
    flooding = false;
  });

  // Meanwhile the device's requests go on; their waits for an answer are
  // the stalls the flood caused.
  std::vector<double> waits_ms;
  std::uint64_t peak_kib = 0, peak_threads = 0;
  bool failed = false;
  while (flooding) {
    auto asked = std::chrono::steady_clock::now();
    if (!(*client)->list_sessions().ok()) {
      failed = true;
      break;
    }
    waits_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    auto now = usage_of(pid);
    peak_kib = std::max(peak_kib, now.resident_kib);
    peak_threads = std::max(peak_threads, now.threads);
  }
  flood.join();
  const ProcessUsage during = usage_of(pid);
  const double flood_cpu = during.cpu_seconds - before.cpu_seconds;
  std::sort(waits_ms.begin(), waits_ms.end());
  const double flood_p95 = p95_of(waits_ms), longest = waits_ms.empty() ? 0.0 : waits_ms.back();
  std::printf("node before %llu KiB, %llu threads; %llu Initial-shaped packets sent in %lld s: peak %llu KiB, "
              "%llu threads, %.2f s of processor time; %zu requests answered, 95 in 100 within %.0f ms (%.0f ms "
              "before the flood), the longest in %.0f ms\n",
              static_cast<unsigned long long>(before.resident_kib), static_cast<unsigned long long>(before.threads),
              static_cast<unsigned long long>(sent.load()), static_cast<long long>(kFlood.count()),
              static_cast<unsigned long long>(peak_kib), static_cast<unsigned long long>(peak_threads), flood_cpu,
              waits_ms.size(), flood_p95, calm_p95, longest);
  EXPECT_FALSE(failed);
  ASSERT_FALSE(waits_ms.empty());
  // The flood adds under half a second to a request's wait, beyond what this
  // machine's load costs already; no single one waits the seconds a flood
  // used to cost.
  EXPECT_LT(flood_p95, calm_p95 + 500.0);
  EXPECT_LT(longest, 2000.0);
  EXPECT_LT(peak_kib, before.resident_kib + 64 * 1024);
  EXPECT_LE(peak_threads, before.threads + 1);
  // What a packet costs the node: its decryption and a glance, where it used
  // to be a new connection's state (a figure, not a bound: a sanitized or a
  // busy machine costs more).
  std::printf("node: %.1f us of processor time per packet sent\n",
              flood_cpu * 1e6 / static_cast<double>(std::max<std::uint64_t>(sent, 1)));

  // After the flood the node gives back what it took for it, and still serves.
  std::uint64_t after_kib = 0;
  EXPECT_TRUE(wait_for([&] {
    after_kib = usage_of(pid).resident_kib;
    return after_kib < before.resident_kib + 32 * 1024;
  }, 30s)) << after_kib << " KiB after the flood, " << before.resident_kib << " before";
  std::printf("node after the flood: %llu KiB\n", static_cast<unsigned long long>(after_kib));
  EXPECT_TRUE((*client)->list_sessions().ok());
}

}  // namespace
}  // namespace quarn::test
