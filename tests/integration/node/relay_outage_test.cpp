// A terminal on a real quarnd, used by a device whose every packet goes
// through a real quarn-relay, while the relay is gone for 40 s: the
// terminal's output, which exceeds what the connection may have in flight
// and so waits on retransmissions, flows again soon after a new relay serves
// on the same port, every line once and in order, and so does what the
// device types then, on the same connection. The device types nothing during
// the outage: a packet of its own after the return would set the node's
// connection going by itself. Either it types once the output flows again,
// or at once as the relay returns, before either end is logged in there
// again, so that its line waits on the device's side.

#include <gtest/gtest.h>

#include <cstdio>

#include "common/uuid.h"
#include "integration/node/node_rig.h"
#include "protocol/binary_bodies.h"
#include "protocol/session_requests.h"

namespace quarn::test {
namespace {

using Clock = std::chrono::steady_clock;

// The numbers after each `word` and a space in the terminal's text, in order.
std::vector<long> numbers_after(const std::string& text, const std::string& word) {
  std::vector<long> out;
  const std::string marker = word + " ";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    std::size_t digits = at + marker.size(), end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > digits && end < text.size() && (text[end] == ' ' || text[end] == '\r'))
      out.push_back(std::stol(text.substr(digits, end - digits)));
  }
  return out;
}

bool counts_from_one(const std::vector<long>& numbers) {
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (numbers[i] != static_cast<long>(i) + 1) return false;
  return true;
}

enum class TypedWhen { output_flows, relay_returns };

class NodeRelayOutage : public ::testing::TestWithParam<TypedWhen> {};

TEST_P(NodeRelayOutage, ATerminalFlowsBothWaysSoonAfterTheRelayReturns) {
  const TypedWhen when = GetParam();
  NodeRig rig;
  ASSERT_GT(rig.relay.port(), 0);
  rig.start_node();
  const std::string node_id = rig.node_id();
  OtherDevice device(rig.relay.port(), false);
  ASSERT_TRUE(device.pair(node_id, rig.issue_token()).ok());
  auto client = device.connect(node_id, std::make_shared<RecordingSink>());
  ASSERT_TRUE(client.ok()) << client.error();

  // The terminal prints a numbered line of 300 more bytes every 20 ms, and
  // answers each line typed into it (not echoed) with one of its own.
  protocol::Spawn spawn;
  spawn.uuid = new_uuid_v7();
  spawn.cols = 120;
  spawn.rows = 40;
  spawn.shell = "/bin/sh";
  ASSERT_TRUE((*client)->spawn_session(spawn).ok());
  auto session = parse_uuid(spawn.uuid);
  ASSERT_TRUE(session);
  auto screen = std::make_shared<RecordingChannel>();
  (*client)->add_output_channel(*session, screen);
  protocol::Attach attach;
  attach.id = (*client)->next_request_id();
  attach.uuid = spawn.uuid;
  attach.cols = spawn.cols;
  attach.rows = spawn.rows;
  ASSERT_TRUE((*client)->attach_session(attach).ok());
  auto type = [&](const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return (*client)->send_frame({protocol::FrameTag::Input, protocol::encode_session_body(*session, bytes)}).ok();
  };
  ASSERT_TRUE(type("stty -echo; pad=$(printf '%0300d' 0); "
                   "(i=0; while :; do i=$((i+1)); echo \"tick $i $pad\"; sleep 0.02; done) & "
                   "while read n; do echo \"got $n\"; done\n"));
  ASSERT_TRUE(type("1\n"));
  ASSERT_TRUE(screen->wait_text("got 1\r\n", 15s)) << screen->text();
  ASSERT_TRUE(wait_for([&] { return numbers_after(screen->text(), "tick").size() >= 10; }, 15s)) << screen->text();

  rig.relay.kill();
  std::this_thread::sleep_for(40s);
  const std::size_t before_return = screen->received;
  ASSERT_TRUE(rig.relay.start_again()) << rig.relay.process().err();
  const auto back = Clock::now();
  auto typed = back;
  if (when == TypedWhen::relay_returns) {
    ASSERT_TRUE(type("2\n"));
  }
  // What the node printed meanwhile comes.
  EXPECT_TRUE(wait_for([&] { return screen->received > before_return; }, remote::kMaxIdle));
  const double seconds = std::chrono::duration<double>(Clock::now() - back).count();
  std::printf("the terminal's output flowed again %.2f s after the relay's return\n", seconds);
  // The endpoints log in again about a second after the relay is back;
  // connections left to their backed-off timers stalled 9 to 37 s, or
  // went offline.
  EXPECT_LT(seconds, 6.0);
  // And what the device typed reaches the node, whose answer comes back.
  if (when == TypedWhen::output_flows) {
    typed = Clock::now();
    ASSERT_TRUE(type("2\n"));
  }
  EXPECT_TRUE(screen->wait_text("got 2\r\n", 15s));
  std::printf("a line typed then was answered in %.2f s\n",
              std::chrono::duration<double>(Clock::now() - typed).count());

  const std::string text = screen->text();
  auto ticks = numbers_after(text, "tick");
  EXPECT_GT(ticks.size(), 200u);
  EXPECT_TRUE(counts_from_one(ticks));
  EXPECT_EQ(numbers_after(text, "got"), (std::vector<long>{1, 2}));
  // The same connection carries on.
  EXPECT_FALSE((*client)->is_closed());
  auto listed = (*client)->list_sessions();
  EXPECT_TRUE(listed.ok()) << listed.error();
}

INSTANTIATE_TEST_SUITE_P(Typed, NodeRelayOutage,
                         ::testing::Values(TypedWhen::output_flows, TypedWhen::relay_returns),
                         [](const auto& info) {
                           return std::string(info.param == TypedWhen::output_flows ? "OnceOutputFlows"
                                                                                    : "AsTheRelayReturns");
                         });

}  // namespace
}  // namespace quarn::test
