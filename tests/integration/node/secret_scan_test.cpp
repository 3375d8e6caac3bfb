// Pairing done every way it can end, with every logger at its most verbose,
// and everything the processes printed, wrote to their logs or answered as
// an error scanned for the secrets in play: the tokens and their one-time
// secrets, a real pairing proof, and the private keys of every device.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/app_logger.h"
#include "common/base64.h"
#include "common/uuid.h"
#include "integration/node/app_node_harness.h"
#include "node/pair_service.h"
#include "pairing/pair_handshake.h"
#include "protocol/frame_codec.h"
#include "protocol/json_frame.h"
#include "protocol/pairing.h"
#include "support/memory_pipe.h"

namespace quarn::test {
namespace {

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string bytes_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::string without_padding(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Each secret in the forms a careless line could show it in.
class Needles {
 public:
  void add_bytes(const std::string& what, std::span<const std::uint8_t> bytes) {
    ASSERT_FALSE(bytes.empty()) << what;
    forms_.push_back({what + " (hex)", lower(hex_encode(bytes)), true});
    forms_.push_back({what + " (base64)", without_padding(base64_encode(bytes_text(bytes))), false});
    forms_.push_back({what + " (base64url)", without_padding(base64url_encode(bytes_text(bytes))), false});
  }
  void add_token(const std::string& what, const std::string& token) {
    forms_.push_back({what, token, false});
    auto secret = hex_decode(NodeRig::secret_of(token));
    ASSERT_TRUE(secret);
    add_bytes(what + " secret", *secret);
  }
  // Every form found in `text`, named.
  std::vector<std::string> found_in(const std::string& text) const {
    const std::string folded = lower(text);
    std::vector<std::string> hits;
    for (const auto& form : forms_) {
      if ((form.any_case ? folded : text).find(form.text) != std::string::npos) hits.push_back(form.what);
    }
    return hits;
  }

 private:
  struct Form {
    std::string what;
    std::string text;
    bool any_case = false;
  };
  std::vector<Form> forms_;
};

// Writes go to the link and to a copy, so the test learns the proof sent.
class TeeOutput final : public protocol::OutputStream {
 public:
  TeeOutput(protocol::OutputStream& out, Pipe& copy) : out_(out), copy_(copy) {}
  protocol::IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    (void)copy_.write_all(bytes);
    return out_.write_all(bytes);
  }
  protocol::IoStatus flush() override { return out_.flush(); }

 private:
  protocol::OutputStream& out_;
  Pipe& copy_;
};

class SecretScan : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("QUARN_RELAY_URL", std::nullopt);
    env.set(app::kLogFilterVariable, "trace");
    env.set("NO_COLOR", "1");
    rig.extra_env[app::kLogFilterVariable] = "trace";
    app_log_file = std::fopen(app_log.c_str(), "w");
    ASSERT_NE(app_log_file, nullptr);
    app::install_app_logger(app_log_file);
    ASSERT_GT(rig.relay.port(), 0);
    app = std::make_unique<AppOnNode>();
    rig.start_node();
  }
  void TearDown() override {
    app.reset();
    if (app_log_file) std::fflush(app_log_file);
  }

  // The error of a command that must fail.
  std::string failure(const std::string& answer) {
    EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
    texts += answer + "\n";
    return answer.substr(std::min<std::size_t>(answer.size(), 7));
  }

  ScopedEnv env;
  TempDir logs{"quarn-logs"};
  std::filesystem::path app_log = logs.path() / "app.log";
  std::FILE* app_log_file = nullptr;
  NodeRig rig;
  std::unique_ptr<AppOnNode> app;
  Needles needles;
  std::string texts;  // every error text a caller was given
};

TEST_F(SecretScan, PairingPrintsNoSecretWhicheverWayItEnds) {
  const auto expiring_issued = std::chrono::steady_clock::now();
  const std::string expiring = rig.issue_token("1");
  needles.add_token("expiring token", expiring);
  const std::string node_id = rig.node_id();

  // The expired token, before this device is paired (a paired device's
  // probe would count it as done).
  ASSERT_TRUE(wait_for([&] { return std::chrono::steady_clock::now() - expiring_issued > 2100ms; }, 5s));
  EXPECT_EQ(failure(app->call("config_pair_node", R"({"name":"late","token":)" + json::write(expiring) + "}")),
            "pairing rejected: " + std::string(node::kTokenExpired));

  // Paired through the application.
  const std::string token = rig.issue_token();
  needles.add_token("token", token);
  const std::string node = app->pair(token);
  ASSERT_FALSE(node.empty());
  auto device = remote::load_device_key();
  ASSERT_TRUE(device.ok());
  needles.add_bytes("device key", device->seed());
  auto node_key = remote::load_or_create_key(rig.node_folder() / remote::kKeyFileName);
  ASSERT_TRUE(node_key.ok());
  needles.add_bytes("node key", node_key->seed());

  // The used token, by another device.
  OtherDevice other(rig.relay.port());
  needles.add_bytes("other device key", other.key.seed());
  auto used = other.pair(node_id, token);
  ASSERT_FALSE(used.ok());
  texts += used.error() + "\n";

  // A wrong secret while a window is open, then the right one in an
  // exchange whose proof the test keeps.
  const std::string open = rig.issue_token();
  needles.add_token("open token", open);
  pairing::PairingToken forged = *pairing::decode_pairing_token(open);
  forged.otp = hex_encode(*pairing::random_secret());
  const std::string forged_token = pairing::encode_pairing_token(forged);
  needles.add_token("forged token", forged_token);
  auto wrong = other.pair(node_id, forged_token);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().rfind("pairing rejected: ", 0), 0u) << wrong.error();
  texts += wrong.error() + "\n";
  {
    auto link = other.endpoint->dial(*remote::parse_endpoint_id(node_id), 15s);
    ASSERT_TRUE(link.ok()) << link.error().text;
    remote::LinkReader in(*link);
    remote::LinkWriter out(*link);
    Pipe sent;
    TeeOutput tee(out, sent);
    auto secret = hex_decode(NodeRig::secret_of(open));
    pairing::Secret bytes{};
    std::copy(secret->begin(), secret->end(), bytes.begin());
    auto shaken = pairing::pair_handshake(in, tee, bytes, node_key->public_key(), other.key.public_key());
    ASSERT_TRUE(shaken.ok()) << shaken.error();
    EXPECT_EQ(*shaken, pairing::HandshakeOutcome::paired);
    sent.close();
    std::optional<std::string> mac;
    for (auto frame = protocol::read_frame(sent); frame.ok(); frame = protocol::read_frame(sent)) {
      if (frame->tag == protocol::FrameTag::PairProof) mac = protocol::decode_json<protocol::PairProof>(frame->payload)->mac;
    }
    ASSERT_TRUE(mac);
    needles.add_bytes("pairing proof", *hex_decode(*mac));
  }

  // A device taken off the allowlist is refused, and so is its pairing
  // with the token it used before. (The bound is generous: a cut whose
  // close gets lost is noticed only at the overlay's idle limit.)
  EXPECT_TRUE(app->spawn(1, "\"nodeId\":" + json::write(node) + ",\"uuid\":" + json::write(new_uuid_v7())).ok());
  rig.command({"peers", "remove", remote::endpoint_id_text(device->public_key())});
  ASSERT_TRUE(app->wait_status(node, "unauthorized", 60s)) << app->status_of(node);
  failure(app->call("fs_list_dir", "{\"path\":\"/\",\"nodeId\":" + json::write(node) + "}"));
  EXPECT_EQ(failure(app->call("config_pair_node", R"({"name":"again","token":)" + json::write(token) + "}")),
            "pairing rejected: " + std::string(node::kTokenUsed));

  // What was printed is there to scan: the node told of each outcome.
  const std::string node_output = rig.everything_printed();
  EXPECT_NE(node_output.find("paired device " + remote::endpoint_id_text(device->public_key())), std::string::npos)
      << node_output;
  EXPECT_NE(node_output.find("refused"), std::string::npos) << node_output;

  std::fflush(app_log_file);
  std::string all = node_output + rig.relay.process().out() + rig.relay.process().err() + file_text(app_log) + texts +
                    app->diagnostics();
  for (const std::filesystem::path& home : {rig.node_home.path(), app->dispatch->home().path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      if (entry.path().extension() == ".log") all += file_text(entry.path());
    }
  }
  EXPECT_EQ(needles.found_in(all), std::vector<std::string>{}) << all;
}

}  // namespace
}  // namespace quarn::test
