#pragma once
// A real quarn-relay and a real quarnd on loopback, the node with a home of
// its own; the test process plays the application. Everything the node and
// its commands printed is kept for the secret scans.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/daemon_client.h"
#include "common/hex_text.h"
#include "pairing/pair_with_token.h"
#include "pairing/pairing_token.h"
#include "remote/device_key.h"
#include "remote/link_stream.h"
#include "remote/overlay_endpoint.h"
#include "support/recording_front_end.h"
#include "support/relay_process.h"
#include "support/scoped_env.h"

namespace quarn::test {

using namespace std::chrono_literals;

inline std::string quarnd_bin() {
  return (std::filesystem::path(quarn_bin()).parent_path() / "node" / "quarnd").string();
}

// A device other than the application's: a key and an overlay endpoint of
// its own on the same relay.
struct OtherDevice {
  remote::DeviceKey key = remote::DeviceKey::generate();
  std::shared_ptr<remote::Endpoint> endpoint;

  // `direct_paths` off keeps every packet on the relay.
  explicit OtherDevice(int relay_port, bool direct_paths = true) {
    remote::EndpointOptions options;
    options.relay_host = "127.0.0.1";
    options.relay_port = static_cast<std::uint16_t>(relay_port);
    options.insecure_relay = true;
    options.direct_paths = direct_paths;
    auto bound = remote::Endpoint::bind(key, options);
    EXPECT_TRUE(bound.ok()) << bound.error();
    if (bound.ok()) endpoint = *bound;
  }
  std::string id() const { return remote::endpoint_id_text(key.public_key()); }

  // Pairs with the node of `node_id` using the secret of `token`.
  Status pair(const std::string& node_id, const std::string& token) {
    auto node = remote::parse_endpoint_id(node_id);
    if (!node.ok()) return fail(std::move(node).error());
    auto decoded = pairing::decode_pairing_token(token);
    if (!decoded.ok()) return fail(std::move(decoded).error());
    auto bytes = hex_decode(decoded->otp);
    if (!bytes || bytes->size() != pairing::kSecretSize) return fail("token without a secret");
    pairing::Secret secret{};
    std::copy(bytes->begin(), bytes->end(), secret.begin());
    return pairing::pair_node(*endpoint, *node, secret, key.public_key(), 15s);
  }
  // A greeted daemon client over a fresh connection to the node.
  Result<client::DaemonClientPtr> connect(const std::string& node_id, client::EventSinkPtr events) {
    auto node = remote::parse_endpoint_id(node_id);
    if (!node.ok()) return fail(std::move(node).error());
    auto link = endpoint->dial(*node, 15s);
    if (!link.ok()) return fail(link.error().text);
    auto made = client::DaemonClient::create(std::make_unique<remote::LinkReader>(*link),
                                             std::make_unique<remote::LinkWriter>(*link), std::move(events));
    if (!made.ok()) return fail(std::move(made).error());
    auto hello = (*made)->client_hello(7);
    if (!hello.ok()) return fail(std::move(hello).error());
    return *made;
  }
};

class NodeRig {
 public:
  TempDir node_home{"quarn-node"};
  RelayProcess relay;
  std::unique_ptr<ChildProcess> node;
  // Extra variables of every node process.
  std::map<std::string, std::string> extra_env;

  ~NodeRig() { node.reset(); }

  std::string relay_url() const { return "https://127.0.0.1:" + std::to_string(relay.port()) + "/"; }
  std::map<std::string, std::string> node_env() const {
    std::map<std::string, std::string> env{{"USERPROFILE", node_home.str()}, {"HOME", node_home.str()},
                                           {"XDG_RUNTIME_DIR", node_home.str()}, {"PATH", "/usr/bin:/bin"},
                                           {"SHELL", "/bin/sh"}, {"PS1", "$ "}};
    for (const auto& [name, value] : extra_env) env[name] = value;
    return env;
  }
  std::filesystem::path node_folder() const { return node_home.path() / ".quarn" / "node"; }
  // The node's endpoint id, as `quarnd id` prints it.
  std::string node_id() {
    std::string id = command({"id"});
    if (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  // Runs one quarnd command to its end; `err`, when given, takes its
  // standard error and a failing exit is then the caller's to judge.
  // `handed_over` marks an output meant for the operator alone (a token),
  // which is left out of what was printed.
  std::string command(std::vector<std::string> args, std::string* err = nullptr, bool handed_over = false) {
    args.insert(args.begin(), quarnd_bin());
    ChildProcess run(args, node_env(), node_home.path(), node_home.path());
    EXPECT_TRUE(exited_with(run.wait(15s), 0) || err) << run.err();
    printed += (handed_over ? std::string() : run.out()) + run.err();
    if (err) *err = run.err();
    return run.out();
  }
  // Starts the node (after any earlier one) and waits until it serves.
  void start_node() {
    collect();
    node = std::make_unique<ChildProcess>(
        std::vector<std::string>{quarnd_bin(), "--relay", relay_url(), "--insecure-relay"}, node_env(),
        node_home.path(), node_home.path());
    ASSERT_TRUE(wait_for([&] { return node->err().find("serving through") != std::string::npos; }, 20s))
        << node->err();
  }
  void kill_node() {
    ASSERT_TRUE(node->signal(SIGKILL));
    node->wait();
    collect();
    node.reset();
  }
  std::string issue_token(const std::string& ttl = "600") {
    std::string token = command({"pair", "--relay", relay_url(), "--insecure-relay", "--ttl", ttl}, nullptr, true);
    token.erase(std::remove(token.begin(), token.end(), '\n'), token.end());
    return token;
  }
  static std::string secret_of(const std::string& token) { return pairing::decode_pairing_token(token)->otp; }

  // What the node's processes printed so far, the running one included.
  std::string everything_printed() {
    std::string all = printed;
    if (node) all += node->out() + node->err();
    return all;
  }

 private:
  void collect() {
    if (node) printed += node->out() + node->err();
  }
  std::string printed;
};

}  // namespace quarn::test
