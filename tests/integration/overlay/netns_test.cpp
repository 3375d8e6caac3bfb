// Two hosts behind two NATs and a relay on a third host, with a router
// between the sites, in network namespaces the test makes: the link starts
// on the relay, moves to the direct path, falls back to the relay when UDP
// between the NATs is cut, and finds the direct path again when a NAT
// moves its host to a new public address.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "remote/overlay_endpoint.h"
#include "support/read_exactly.h"
#include "support/relay_process.h"

namespace quarn::remote {
namespace {

using namespace std::chrono_literals;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class Namespaces {
 public:
  Namespaces() : prefix_("qov" + std::to_string(::getpid())) {}
  ~Namespaces() {
    for (auto& name : made_) run("ip netns del " + name);
  }
  std::string name(const std::string& role) const { return prefix_ + "-" + role; }
  bool add(const std::string& role) {
    if (!run("ip netns add " + name(role))) return false;
    made_.push_back(name(role));
    return run("ip -n " + name(role) + " link set lo up");
  }
  bool in(const std::string& role, const std::string& command) {
    return run("ip -n " + name(role) + " " + command);
  }
  bool exec(const std::string& role, const std::string& command) {
    return run("ip netns exec " + name(role) + " " + command);
  }
  // A veth pair between two namespaces.
  bool wire(const std::string& a, const std::string& a_if, const std::string& b, const std::string& b_if) {
    return run("ip link add name " + a_if + " netns " + name(a) + " type veth peer name " + b_if +
               " netns " + name(b));
  }

 private:
  std::string prefix_;
  std::vector<std::string> made_;
};

// Binds an endpoint whose sockets live in namespace `ns`.
Result<std::shared_ptr<Endpoint>> bind_in(const std::string& ns, const DeviceKey& key,
                                          const EndpointOptions& options) {
  Result<std::shared_ptr<Endpoint>> result = fail("not run");
  std::thread inside([&] {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      result = fail("setns " + ns + " failed");
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    result = Endpoint::bind(key, options);
  });
  inside.join();
  return result;
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// Packets the router's rule that mentions `match` (as "spt:PORT") dropped.
std::uint64_t dropped(Namespaces& ns, const std::string& match) {
  std::istringstream rules(output_of("ip netns exec " + ns.name("wan") + " iptables -L FORWARD -v -x -n"));
  for (std::string line; std::getline(rules, line);) {
    if (line.find(match) == std::string::npos || line.find("DROP") == std::string::npos) continue;
    std::istringstream fields(line);
    std::uint64_t packets = 0;
    if (fields >> packets) return packets;
  }
  return 0;
}

bool echo_round(Link& from, Link& to, const std::string& text) {
  if (!from.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) return false;
  return test::read_exactly(to, text.size()) == text;
}

// Two hosts, h1 and h2, behind NATs nat1 (198.51.100.1) and nat2
// (203.0.113.1), and a relay at 192.0.2.1, all joined by the router wan.
class OverlayNat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !run("command -v ip") || !run("command -v iptables"))
      GTEST_SKIP() << "network namespaces need root, ip and iptables";
    if (!ns.add("wan")) GTEST_SKIP() << "this machine cannot make network namespaces";
    bool ok = ns.add("relay") && ns.add("nat1") && ns.add("nat2") && ns.add("h1") && ns.add("h2") &&
              ns.exec("wan", "sysctl -qw net.ipv4.ip_forward=1");
    const std::vector<std::tuple<std::string, std::string>> sites = {
        {"relay", "192.0.2"}, {"nat1", "198.51.100"}, {"nat2", "203.0.113"}};
    for (const auto& [site, net] : sites) {
      ok = ok && ns.wire("wan", "to-" + site, site, "wan0") &&
           ns.in("wan", "addr add " + net + ".254/24 dev to-" + site) && ns.in("wan", "link set to-" + site + " up") &&
           ns.in(site, "addr add " + net + ".1/24 dev wan0") && ns.in(site, "link set wan0 up") &&
           ns.in(site, "route add default via " + net + ".254");
    }
    for (std::string k : {"1", "2"}) {
      ok = ok && ns.wire("nat" + k, "lan0", "h" + k, "eth0") &&
           ns.in("nat" + k, "addr add 10." + k + ".0.1/24 dev lan0") && ns.in("nat" + k, "link set lan0 up") &&
           ns.in("h" + k, "addr add 10." + k + ".0.2/24 dev eth0") && ns.in("h" + k, "link set eth0 up") &&
           ns.in("h" + k, "route add default via 10." + k + ".0.1") &&
           ns.exec("nat" + k, "sysctl -qw net.ipv4.ip_forward=1") &&
           ns.exec("nat" + k, "iptables -t nat -A POSTROUTING -o wan0 -j MASQUERADE");
    }
    if (!ok) GTEST_SKIP() << "the namespaces could not be wired here (veth, routes or NAT refused)";

    std::vector<std::string> args{"/usr/sbin/ip", "netns", "exec", ns.name("relay"), test::relay_bin(),
                                  "--listen", "192.0.2.1:0"};
    relay = std::make_unique<test::ChildProcess>(args, std::map<std::string, std::string>{}, dir.path(), dir.path());
    ASSERT_TRUE(test::wait_for([&] { return relay->out().find('\n') != std::string::npos; }, 10s)) << relay->err();
    options.relay_host = "192.0.2.1";
    options.relay_port = static_cast<std::uint16_t>(std::stoi(relay->out().substr(relay->out().rfind(':') + 1)));
    options.insecure_relay = true;
  }

  Namespaces ns;
  test::TempDir dir{"quarn-netns"};
  std::unique_ptr<test::ChildProcess> relay;
  EndpointOptions options;
};

TEST_F(OverlayNat, HostsBehindTwoNatsGoDirectAndFallBackToTheRelay) {
  auto node_key = DeviceKey::generate();
  auto node = bind_in(ns.name("h2"), node_key, options);
  ASSERT_TRUE(node.ok()) << node.error();
  auto app = bind_in(ns.name("h1"), DeviceKey::generate(), options);
  ASSERT_TRUE(app.ok()) << app.error();
  // The relay sees each host as its NAT's public address.
  ASSERT_TRUE((*app)->observed_address());
  EXPECT_EQ((*app)->observed_address()->rfind("198.51.100.1:", 0), 0u) << *(*app)->observed_address();

  auto link = (*app)->dial(node_key.public_key(), 15s);
  ASSERT_TRUE(link.ok()) << link.error().text;
  EXPECT_EQ((*link)->path_info().kind, PathKind::relay);
  ASSERT_TRUE((*link)->write_all({reinterpret_cast<const std::uint8_t*>("hi"), 2}).ok());
  auto served = (*node)->accept(10s);
  ASSERT_TRUE(served);
  EXPECT_EQ(test::read_exactly(*served, 2), "hi");

  ASSERT_TRUE(test::wait_for([&] { return (*link)->path_info().kind == PathKind::direct; }, 15s))
      << path_kind_text((*link)->path_info().kind);
  EXPECT_EQ((*link)->path_info().ip, "203.0.113.1");
  EXPECT_TRUE(echo_round(**link, *served, std::string(200'000, 'a')));
  EXPECT_TRUE(echo_round(*served, **link, "back"));

  // Cut UDP between the two NATs; the relay stays reachable.
  ASSERT_TRUE(ns.exec("wan", "iptables -I FORWARD -p udp -s 198.51.100.1 -d 203.0.113.1 -j DROP") &&
              ns.exec("wan", "iptables -I FORWARD -p udp -s 203.0.113.1 -d 198.51.100.1 -j DROP"));
  ASSERT_TRUE(test::wait_for([&] { return (*link)->path_info().kind == PathKind::relay; }, 15s));
  EXPECT_TRUE(echo_round(**link, *served, std::string(100'000, 'b')));
  EXPECT_TRUE(echo_round(*served, **link, "still here"));

  // A new connection made while UDP is cut stays on the relay and works. It
  // comes from an endpoint of its own, whose public port tells its probes
  // apart from the first link's where they are dropped.
  auto other = bind_in(ns.name("h1"), DeviceKey::generate(), options);
  ASSERT_TRUE(other.ok()) << other.error();
  auto other_address = (*other)->observed_address();
  ASSERT_TRUE(other_address);
  const std::string port = other_address->substr(other_address->rfind(':') + 1);
  ASSERT_TRUE(ns.exec("wan", "iptables -I FORWARD -p udp -s 198.51.100.1 --sport " + port +
                                 " -d 203.0.113.1 -j DROP") &&
              ns.exec("wan", "iptables -I FORWARD -p udp -s 203.0.113.1 -d 198.51.100.1 --dport " + port +
                                 " -j DROP"));
  auto second = (*other)->dial(node_key.public_key(), 15s);
  ASSERT_TRUE(second.ok()) << second.error().text;
  ASSERT_TRUE((*second)->write_all({reinterpret_cast<const std::uint8_t*>("2nd"), 3}).ok());
  auto served2 = (*node)->accept(10s);
  ASSERT_TRUE(served2);
  EXPECT_EQ(test::read_exactly(*served2, 3), "2nd");
  // A direct path needs one probe through each way, as above; here rounds of
  // them are dropped both ways, and the link stays where it was.
  EXPECT_TRUE(test::wait_for([&] {
    return dropped(ns, "spt:" + port) >= 5 && dropped(ns, "dpt:" + port) >= 5;
  }, 15s)) << output_of("ip netns exec " + ns.name("wan") + " iptables -L FORWARD -v -x -n");
  EXPECT_EQ((*second)->path_info().kind, PathKind::relay);
  EXPECT_TRUE(echo_round(*served2, **second, "relay only"));
}

// h1's NAT moves it to another public address and port, as a NAT that
// lost its mappings or a new uplink does, while a connection runs on the
// direct path: the connection carries on through the relay, and the direct
// path comes back at the new address.
TEST_F(OverlayNat, ADirectPathComesBackAfterTheNatMovesAHost) {
  auto node_key = DeviceKey::generate();
  auto node = bind_in(ns.name("h2"), node_key, options);
  ASSERT_TRUE(node.ok()) << node.error();
  auto app = bind_in(ns.name("h1"), DeviceKey::generate(), options);
  ASSERT_TRUE(app.ok()) << app.error();
  auto link = (*app)->dial(node_key.public_key(), 15s);
  ASSERT_TRUE(link.ok()) << link.error().text;
  ASSERT_TRUE((*link)->write_all({reinterpret_cast<const std::uint8_t*>("hi"), 2}).ok());
  auto served = (*node)->accept(10s);
  ASSERT_TRUE(served);
  EXPECT_EQ(test::read_exactly(*served, 2), "hi");
  ASSERT_TRUE(test::wait_for([&] { return served->path_info().kind == PathKind::direct; }, 15s))
      << path_kind_text(served->path_info().kind);
  EXPECT_EQ(served->path_info().ip, "198.51.100.1");

  // New flows from h1 leave nat1 as 198.51.100.2, and h1 sends from a new
  // address, so none of its packets matches a mapping nat1 had.
  ASSERT_TRUE(ns.in("nat1", "addr add 198.51.100.2/24 dev wan0") &&
              ns.exec("nat1", "iptables -t nat -I POSTROUTING 1 -s 10.1.0.3 -o wan0 -j SNAT --to-source 198.51.100.2") &&
              ns.in("h1", "addr add 10.1.0.3/24 dev eth0") &&
              ns.in("h1", "route change default via 10.1.0.1 src 10.1.0.3"));
  const auto moved = std::chrono::steady_clock::now();
  EXPECT_TRUE(echo_round(**link, *served, std::string(100'000, 'm')));
  EXPECT_TRUE(echo_round(*served, **link, "moved"));
  // Both NATs keep, for their 30 s of UDP state, what the first probes after
  // the move left there, so the search that follows may fail; the one after
  // it, a probing cycle (8 s of search, 35 s of pause) later, finds the path.
  EXPECT_TRUE(test::wait_for([&] {
    auto info = served->path_info();
    return info.kind == PathKind::direct && info.ip == "198.51.100.2";
  }, 100s)) << path_kind_text(served->path_info().kind) << " " << served->path_info().ip.value_or("-");
  EXPECT_TRUE(test::wait_for([&] { return (*link)->path_info().kind == PathKind::direct; }, 15s));
  std::printf("the direct path came back %.1f s after the move\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - moved).count());
  EXPECT_EQ((*app)->observed_address()->rfind("198.51.100.2:", 0), 0u) << *(*app)->observed_address();
  EXPECT_TRUE(echo_round(**link, *served, std::string(200'000, 'd')));
  EXPECT_TRUE(echo_round(*served, **link, "direct again"));
}

}  // namespace
}  // namespace quarn::remote
