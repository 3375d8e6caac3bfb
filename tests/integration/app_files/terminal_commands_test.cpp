// The terminal commands on the daemon path: input reaches the session's
// shell, any UUID form addresses it, and the listing, write role, staged
// image and kill act on the real daemon.

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/uuid.h"
#include "integration/client/local_node.h"
#include "support/daemon_process.h"
#include "support/read_text.h"
#include "unit/app/dispatch_harness.h"

namespace quarn::test {
namespace {

// Each test starts with a client registered as "local", one 80x24 session already spawned, and a
// dispatcher that takes a command name plus JSON text and answers with text beginning "json: " or
// "error: ". Replies are mostly compared as exact text, which pins their serialized form. A reply
// to a write or a kill can come before the shell or the daemon has acted on it, so those effects
// are polled with wait_for.
class TerminalCommands : public LocalNode {
 protected:
  void SetUp() override {
    LocalNode::SetUp();
    auto made = connect();
    ASSERT_TRUE(made.ok()) << made.error();
    client_ = *made;
    app::CommandEnv env = full_env();
    env.states.daemon->set_client("local", client_);
    d_.emplace(std::move(env));
    protocol::Spawn spawn;
    spawn.id = client_->next_request_id();
    spawn.uuid = new_uuid_v7();
    spawn.cols = 80;
    spawn.rows = 24;
    ASSERT_TRUE(client_->spawn_session(spawn).ok());
    uuid_ = spawn.uuid;
  }
  void TearDown() override {
    // The dispatcher owns the environment it was given, so it goes first, then the fixture's own
    // client reference, and the base teardown runs last.
    d_.reset();
    client_.reset();
    LocalNode::TearDown();
  }
  std::string call(const std::string& name, const std::string& args) { return d_->json(name, args); }
  std::string id(const std::string& form) { return "\"id\":" + json::write(form); }

  client::DaemonClientPtr client_;
  std::optional<Dispatch> d_;
  std::string uuid_;
};

TEST_F(TerminalCommands, AddressASessionInAnyUuidForm) {
  std::string upper = uuid_;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string plain = uuid_;
  plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
  for (const std::string& form : {uuid_, upper, "{" + uuid_ + "}", "urn:uuid:" + uuid_, plain})
    EXPECT_EQ(call("pty_resize", "{" + id(form) + ",\"cols\":100,\"rows\":30}"), "json: null") << form;

  const std::string marker = files("written");
  // The path is quoted for the shell, then the whole line is escaped for JSON; the final newline
  // is what makes the shell run it.
  EXPECT_EQ(call("pty_write", "{" + id(upper) + ",\"data\":" + json::write("echo typed > '" + marker + "'\n") + "}"),
            "json: null");
  EXPECT_TRUE(wait_for([&] { return read_text(marker) == "typed\n"; })) << read_text(marker);

  // A numeric id is refused even without a nodeId, because the registered local client already
  // selects the daemon path.
  EXPECT_EQ(call("pty_write", R"({"id":4,"data":"x"})"), "error: expected a uuid on the remote path");
  EXPECT_EQ(call("pty_write", R"({"id":"not-a-uuid","data":"x","nodeId":"local"})"),
            "error: expected a uuid on the remote path");
  EXPECT_EQ(call("pty_take_write", "{" + id(uuid_) + "}"), "json: null");
  EXPECT_EQ(call("pty_release_write", "{" + id(uuid_) + "}"), "json: null");
  EXPECT_EQ(call("pty_interrupt", "{" + id(uuid_) + "}"), "json: null");
}

TEST_F(TerminalCommands, ListStageDetachAndKillActOnTheDaemon) {
  EXPECT_EQ(call("pty_list", "{}"), "json: [" + json::write(uuid_) + "]");

  std::string staged = call("stage_image", "{\"dataB64\":" + json::write(base64_encode("PNGDATA")) + ",\"ext\":\"png\"}");
  ASSERT_EQ(staged.rfind("json: \"", 0), 0u) << staged;
  // Offset 6 skips the six characters of "json: " and leaves the quoted JSON string to parse.
  std::string path = *json::read<std::string>(staged.substr(6));
  EXPECT_EQ(read_text(path), "PNGDATA");
  std::filesystem::remove(path);

  // A malformed id beside a valid one does not fail the call.
  EXPECT_EQ(call("pty_detach", "{\"ids\":[" + json::write(uuid_) + ",\"not-a-uuid\"]}"), "json: null");
  EXPECT_EQ(call("pty_kill", "{" + id(uuid_) + "}"), "json: null");
  EXPECT_TRUE(wait_for([&] { return call("pty_list", "{}") == "json: []"; }));
  // With no session left, killing all still succeeds.
  EXPECT_EQ(call("pty_kill_all", "{}"), "json: null");
}

}  // namespace
}  // namespace quarn::test
