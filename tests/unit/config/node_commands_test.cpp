// The node list commands.

#include <gtest/gtest.h>

#include "config/config_files.h"
#include "config_test_support.h"

namespace quarn::config {
namespace {

using testing::answer_as;
using testing::DataFolderTest;
using testing::read_file;
using testing::write_file;

// The public key of RFC 8032's first test vector, and the same in base 32.
const std::string kKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The same 32 bytes in lower case and without padding. 256 bits fill 52 characters of five bits
// with four bits to spare: d7 5a starts 11010 11101 01101, which is 26, 29 and 13, written "25n".
const std::string kKeyBase32 = "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena";
// The encoding of the base point.
const std::string kOtherKey = "5866666666666666666666666666666666666666666666666666666666666666";

// Each test compares three views of a node: the command's answer, the list parsed from the file,
// and the list the manager answers with. The last two may differ, as when the file has been broken
// by hand.
class NodeCommandsTest : public DataFolderTest {
 protected:
  // A file that does not parse is recorded as a failure and read as an empty list, so the caller's
  // comparison still runs and no value is taken from an error.
  std::vector<NodeConfig> nodes_on_disk() {
    auto nodes = deserialize_nodes(read_file(nodes_file()));
    EXPECT_TRUE(nodes.ok());
    return nodes.ok() ? *nodes : std::vector<NodeConfig>{};
  }
  // The arguments go in as raw JSON text, so whatever a test splices into them must need no
  // escaping.
  NodeConfig add(const std::string& args) { return answer_as<NodeConfig>(call("config_add_node", args)); }
  std::vector<NodeConfig> held() { return answer_as<std::vector<NodeConfig>>(call("config_list_nodes")); }
};

TEST_F(NodeCommandsTest, AddStoresCanonicalFieldsAndFollowsTheFile) {
  // The three texts are treated differently. The name keeps its spaces, the key is trimmed and
  // turned from base 32 into hex, and the relay is trimmed and gains the trailing slash of a
  // normalised URL.
  NodeConfig node = add(R"({"name":" box ","endpointId":"  )" + kKeyBase32 + R"( ","relayUrl":" https://r.example "})");
  EXPECT_EQ(node.id.size(), 36u);
  EXPECT_EQ(node.name, " box ");
  EXPECT_EQ(node.kind, "remote");
  EXPECT_EQ(node.endpointId, kKey);
  EXPECT_EQ(node.relayUrl, "https://r.example/");
  EXPECT_EQ(node.insecureRelay, std::nullopt);
  EXPECT_EQ(nodes_on_disk(), std::vector<NodeConfig>{node});
  EXPECT_EQ(held(), std::vector<NodeConfig>{node});
  // An option that was not sent has no key in the file at all, neither null nor false. The next
  // add sends an explicit false, which is held as a value of its own.
  EXPECT_EQ(read_file(nodes_file()).find("insecureRelay"), std::string::npos);

  // A blank relay takes the default as it stands now; the same key twice is two nodes.
  relay_default_ = "https://default.example";
  NodeConfig second = add(R"({"name":"b","endpointId":")" + kKey + R"(","relayUrl":"  ","insecureRelay":false})");
  EXPECT_EQ(second.relayUrl, "https://default.example/");
  EXPECT_EQ(second.insecureRelay, false);
  EXPECT_NE(second.id, node.id);
  EXPECT_EQ(nodes_on_disk(), (std::vector<NodeConfig>{node, second}));
  // The default is resolved when the node is added and stored as a plain URL, so a later change of
  // the default must not move existing nodes.
  relay_default_ = "https://changed.example";
  EXPECT_EQ(nodes_on_disk()[1].relayUrl, "https://default.example/");
}

TEST_F(NodeCommandsTest, UpdateAndRemove) {
  // This node starts with insecureRelay true so that the update, which does not send the key, can
  // show that it clears the value. An update replaces the fields sent with it and does not merge
  // with the old ones.
  NodeConfig a = add(R"({"name":"a","endpointId":")" + kKey + R"(","relayUrl":"https://r.example","insecureRelay":true})");
  NodeConfig b = add(R"({"name":"b","endpointId":")" + kKey + R"(","relayUrl":"https://r.example"})");
  auto updated = answer_as<NodeConfig>(call("config_update_node", R"({"id":")" + a.id + R"(","name":"","endpointId":")" +
                                                                      kOtherKey + R"(","relayUrl":"http://x.example"})"));
  EXPECT_EQ(updated.id, a.id);
  EXPECT_EQ(updated.name, "");
  EXPECT_EQ(updated.endpointId, kOtherKey);
  EXPECT_EQ(updated.relayUrl, "http://x.example/");
  EXPECT_EQ(updated.insecureRelay, std::nullopt);
  // The updated node keeps its place ahead of the other one, so an update must not remove and
  // append.
  EXPECT_EQ(nodes_on_disk(), (std::vector<NodeConfig>{updated, b}));

  // Removing an unknown id rewrites the same list; a shared id goes from every node.
  std::filesystem::remove(nodes_file());
  // The list is written behind the manager's back with one id at positions 0 and 2. The removals
  // below can give the expected results only by reading the file again.
  write_file(nodes_file(), serialize_nodes({updated, b, updated}));
  ASSERT_EQ(*call("config_remove_node", R"({"id":"unknown"})"), "null");
  EXPECT_EQ(nodes_on_disk(), (std::vector<NodeConfig>{updated, b, updated}));
  ASSERT_EQ(*call("config_remove_node", R"({"id":")" + a.id + "\"}"), "null");
  EXPECT_EQ(nodes_on_disk(), std::vector<NodeConfig>{b});
  EXPECT_EQ(held(), std::vector<NodeConfig>{b});

  // The file is the master: after it is deleted a change starts from nothing.
  std::filesystem::remove(nodes_file());
  // One node is still held at this point. If the change started from memory instead of the file,
  // that node would be written back.
  ASSERT_TRUE(call("config_remove_node", R"({"id":"none"})").ok());
  EXPECT_TRUE(nodes_on_disk().empty());
  EXPECT_TRUE(held().empty());
}

TEST_F(NodeCommandsTest, PairCreatesOrRefreshesByEndpointId) {
  pairing_.next = PairedNode{kKey, "https://p.example/", true};
  auto created = answer_as<NodeConfig>(call("config_pair_node", R"({"name":"  ","token":" tok "})"));
  EXPECT_EQ(pairing_.last_token, " tok ");
  EXPECT_EQ(created.name, "worker");
  EXPECT_EQ(created.kind, "remote");
  EXPECT_EQ(created.endpointId, kKey);
  EXPECT_EQ(created.insecureRelay, true);

  // A node without endpoint id never matches; the first match is refreshed.
  NodeConfig plain{"plain", "P", "local", std::nullopt, std::nullopt, std::nullopt};
  // This node has the same key as the created one but comes later in the file. It must keep its
  // old relay through both pairings below, which shows that one match is refreshed and not all of
  // them.
  NodeConfig twin{"twin", "T", "remote", kKey, "https://old/", std::nullopt};
  write_file(nodes_file(), serialize_nodes({plain, created, twin}));
  pairing_.next = PairedNode{kKey, "https://q.example/", false};
  auto refreshed = answer_as<NodeConfig>(call("config_pair_node", R"({"name":"","token":"t"})"));
  EXPECT_EQ(refreshed.id, created.id);
  EXPECT_EQ(refreshed.name, "worker");
  EXPECT_EQ(refreshed.relayUrl, "https://q.example/");
  EXPECT_EQ(refreshed.insecureRelay, false);
  // A name that is not blank replaces the stored one after trimming, so " Box " becomes "Box". The
  // id stays, and the list still has three nodes in the same order.
  auto renamed = answer_as<NodeConfig>(call("config_pair_node", R"({"name":" Box ","token":"t"})"));
  EXPECT_EQ(renamed.name, "Box");
  EXPECT_EQ(nodes_on_disk(), (std::vector<NodeConfig>{plain, renamed, twin}));
}

// One call that must be refused. The error is compared whole, and the label serves to name the
// case in a failure message.
struct Refusal {
  std::string label;
  std::string command;
  std::string args;
  std::string error;
};

TEST_F(NodeCommandsTest, RefusalsLeaveFileAndHeldListAsTheyWere) {
  NodeConfig kept = add(R"({"name":"a","endpointId":")" + kKey + R"(","relayUrl":"https://r.example"})");
  const std::string before = read_file(nodes_file());
  // Pairing is set to fail for the whole table. The case without a token still expects the
  // argument error, so arguments are checked before pairing is tried.
  pairing_.next = fail("bad otp in token (expected 32 hex bytes)");
  // Where two things are wrong the expected text fixes the order of the checks: with a bad key and
  // a bad relay, the key is reported. The unknown node is sent with a valid key and a blank relay,
  // so that its id is the one thing to refuse.
  const std::vector<Refusal> cases = {
      {"upper-case hex", "config_add_node",
       R"({"name":"n","endpointId":"D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A","relayUrl":""})",
       "bad worker EndpointId: failed to decode hex string"},
      {"both bad", "config_add_node", R"({"name":"n","endpointId":"x","relayUrl":"nope"})",
       "bad worker EndpointId: invalid length"},
      {"bad relay", "config_add_node", R"({"name":"n","endpointId":")" + kKey + R"(","relayUrl":"nope"})",
       "bad relay url: relative URL without a base"},
      {"unknown node", "config_update_node", R"({"id":"zz","name":"n","endpointId":")" + kKey + R"(","relayUrl":""})",
       "node not found"},
      {"pairing fails", "config_pair_node", R"({"name":"n","token":"t"})", "bad otp in token (expected 32 hex bytes)"},
      {"insecure relay as text", "config_add_node",
       R"({"name":"n","endpointId":")" + kKey + R"(","relayUrl":"","insecureRelay":"yes"})",
       "invalid args `insecureRelay` for command `config_add_node`: invalid type: string \"yes\", expected a boolean"},
      {"missing token", "config_pair_node", R"({"name":"n"})",
       "invalid args `token` for command `config_pair_node`: command config_pair_node missing required key token"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.ok()) << c.label;
    EXPECT_EQ(answer.error(), c.error) << c.label;
    EXPECT_EQ(read_file(nodes_file()), before) << c.label;
    EXPECT_EQ(held(), std::vector<NodeConfig>{kept}) << c.label;
  }

  // A malformed nodes.json fails every change, and the list still answers.
  const std::string broken = R"({"nodes":[{"id":"a","name":"A"}]})";
  // The text before the node is 10 characters and the node is 21, so column 31 is the node's
  // closing brace, where the reader finds that `kind` did not come.
  write_file(nodes_file(), broken);
  // Pairing would now succeed, which leaves the file as the one cause of failure. The arguments
  // below hold the keys of both commands, so one text serves the two calls.
  pairing_.next = PairedNode{kKey, "https://p.example/", false};
  for (std::string command : {"config_remove_node", "config_pair_node"}) {
    auto answer = call(command, R"({"id":"a","name":"n","token":"t"})");
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.error(), nodes_file().string() + ": missing field `kind` at line 1 column 31") << command;
    EXPECT_EQ(read_file(nodes_file()), broken) << command;
  }
  EXPECT_EQ(held(), std::vector<NodeConfig>{kept});

  // A write that fails keeps the old file and the old held list.
  std::filesystem::remove(nodes_file());
  write_file(nodes_file(), before);
  // A directory in the place of the temporary file makes the write fail. The good nodes.json was
  // put back first, so the command gets past reading and fails on saving.
  std::filesystem::create_directories(data_ / "nodes.tmp");
  auto failed = call("config_remove_node", R"({"id":")" + kept.id + "\"}");
  ASSERT_FALSE(failed.ok());
  // Finding the text at position 0 means the error starts with it. What follows is left open, as
  // it describes the system's failure.
  EXPECT_EQ(failed.error().rfind("write " + (data_ / "nodes.tmp").string() + ": ", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(nodes_file()), before);
  EXPECT_EQ(held(), std::vector<NodeConfig>{kept});
}

}  // namespace
}  // namespace quarn::config
