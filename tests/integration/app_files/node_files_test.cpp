// The file commands through the dispatcher against the real daemon: each
// hands on the daemon's reply record with its id, the pull answer carries
// the end flag ahead of the data, and a push writes where its headers say.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "integration/client/local_node.h"
#include "json/utf8.h"
#include "protocol/file_replies.h"
#include "support/read_text.h"
#include "unit/app/dispatch_harness.h"

namespace quarn::test {
namespace {

// Puts a dispatcher in front of a daemon connection registered as node "local". The helpers return
// an answer as text starting "json: " or "error: ", except pull, whose answer is raw bytes and is
// handed back whole.
class NodeFiles : public LocalNode {
 protected:
  void SetUp() override {
    LocalNode::SetUp();
    auto made = connect();
    ASSERT_TRUE(made.ok()) << made.error();
    app::CommandEnv env = full_env();
    env.states.daemon->set_client("local", *made);
    // The environment is moved into the dispatcher, so the client has to be registered before
    // this.
    d_.emplace(std::move(env));
  }
  void TearDown() override {
    // Reverse of SetUp: the dispatcher goes before the base class tears its part down.
    d_.reset();
    LocalNode::TearDown();
  }

  std::string call(const std::string& name, const std::string& args) { return d_->json(name, args); }
  std::optional<app::CommandAnswer> pull(const std::string& path, std::uint64_t offset, std::uint32_t len) {
    app::CommandCall c;
    c.name = "fs_pull_file";
    // The parse result is used unchecked, so this text must be valid JSON; json::write supplies
    // the quotes and escapes of the path.
    c.args = *json::read<json::SortedValue>("{\"path\":" + json::write(path) + ",\"offset\":" + std::to_string(offset) +
                                            ",\"len\":" + std::to_string(len) + "}");
    return d_->call(std::move(c));
  }
  // The body is the file data itself, so path, offset and node travel as headers.
  std::string push(std::map<std::string, std::string, std::less<>> headers, std::string body) {
    return d_->raw("fs_push_file", std::move(body), std::move(headers));
  }
  std::string quoted(const std::string& name) { return json::write(files(name)); }

  std::optional<Dispatch> d_;
};

// The request ids differ from run to run.
std::string any_id(const std::string& answer) {
  // Only digits right after "id": are replaced, so {"id":17,"size":5} becomes {"id":N,"size":5}
  // and sizes are still compared.
  return std::regex_replace(answer, std::regex("\"id\":[0-9]+"), "\"id\":N");
}

TEST_F(NodeFiles, EachCommandAnswersTheDaemonsRecord) {
  struct Case {
    std::string name, args, answer;
  };
  // The order matters, as each case builds on the files left by those before it: a.txt is copied
  // to b.txt, which moves into sub as c.txt and is removed along with sub. The node is given as
  // "local", as null or not at all, and each form has to reach the same daemon.
  const std::vector<Case> cases = {
      {"fs_mkdir_path", "{\"path\":" + quoted("d/sub") + "}", "json: {\"id\":N}"},
      {"fs_write_file", "{\"path\":" + quoted("d/a.txt") + ",\"contents\":\"alpha\"}", "json: null"},
      {"fs_stat_path", "{\"path\":" + quoted("d/a.txt") + ",\"nodeId\":\"local\"}",
       "json: {\"id\":N,\"entry\":{\"name\":\"a.txt\",\"path\":" + quoted("d/a.txt") + ",\"isDir\":false,\"size\":5}}"},
      {"fs_preview_file", "{\"path\":" + quoted("d/a.txt") + ",\"maxBytes\":100}",
       "json: {\"id\":N,\"content\":\"alpha\",\"size\":5,\"tooLarge\":false,\"binary\":false}"},
      {"fs_copy_path", "{\"src\":" + quoted("d/a.txt") + ",\"dst\":" + quoted("d/b.txt") + "}", "json: {\"id\":N}"},
      {"fs_move_path", "{\"src\":" + quoted("d/b.txt") + ",\"dst\":" + quoted("d/sub/c.txt") + "}", "json: {\"id\":N}"},
      {"fs_remove_path", "{\"path\":" + quoted("d/sub") + ",\"nodeId\":null}", "json: {\"id\":N}"},
  };
  for (const auto& c : cases) EXPECT_EQ(any_id(call(c.name, c.args)), c.answer) << c.name;

  // Only a.txt is left in d by now. The expected parent is files("") without its last character,
  // the closing separator.
  std::string listed = any_id(call("fs_list_dir", "{\"path\":" + quoted("d") + "}"));
  EXPECT_EQ(listed, "json: {\"id\":N,\"path\":" + quoted("d") + ",\"parent\":" +
                        json::write(files("").substr(0, files("").size() - 1)) + ",\"entries\":[{\"name\":\"a.txt\",\"path\":" +
                        quoted("d/a.txt") + ",\"isDir\":false,\"size\":5}]}");

  // Only the start of the message is compared; the reason after it is left open.
  std::string missing = call("fs_stat_path", "{\"path\":" + quoted("d/none") + "}");
  EXPECT_EQ(missing.rfind("error: fs: cannot stat path: ", 0), 0u) << missing;
  std::string dir = call("fs_current_dir", "{}");
  EXPECT_EQ(dir.rfind("json: \"/", 0), 0u) << dir;
}

TEST_F(NodeFiles, PullAnswersTheEndFlagThenTheData) {
  // 300,000 bytes are more than one pull of 262,144 can carry. The repeating alphabet exposes a
  // wrong offset: byte 1000 is 'm', since 1000 % 26 is 12.
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // The temporary stream closes at the end of this statement, so the data is written out before
  // the first pull.
  std::ofstream(files("big.bin"), std::ios::binary) << big;

  // 1000 + 262,144 stays below 300,000, so the end flag is 0; the answer is one byte longer than
  // the data because of that flag.
  auto middle = pull(files("big.bin"), 1000, 262'144);
  ASSERT_TRUE(middle && middle->kind == app::CommandAnswer::Kind::bytes) << describe(middle);
  ASSERT_EQ(middle->text.size(), 262'145u);
  EXPECT_EQ(middle->text[0], 0);
  EXPECT_EQ(middle->text.substr(1), big.substr(1000, 262'144));

  // Only 10,000 bytes remain from here, so the answer is shorter than asked and its flag is 1.
  auto tail = pull(files("big.bin"), 290'000, 262'144);
  ASSERT_TRUE(tail && tail->kind == app::CommandAnswer::Kind::bytes);
  EXPECT_EQ(tail->text[0], 1);
  EXPECT_EQ(tail->text.substr(1), big.substr(290'000));

  // An offset past the end is no error: the answer is the flag byte alone.
  auto past = pull(files("big.bin"), 400'000, 16);
  ASSERT_TRUE(past && past->kind == app::CommandAnswer::Kind::bytes);
  EXPECT_EQ(past->text, std::string(1, '\1'));
}

TEST_F(NodeFiles, PushWritesAtItsDecodedPathAndOffset) {
  const std::string target = files("dir with : colon/f.txt");
  std::filesystem::create_directories(files("dir with : colon"));
  // Only the space and the colon are encoded, as %20 and %3A; the slashes stay plain, so the
  // decoder has to accept a mix.
  std::string encoded;
  for (char c : target) {
    if (c == ' ' || c == ':') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    } else {
      encoded += c;
    }
  }
  EXPECT_EQ(any_id(push({{"path", encoded}, {"offset", "0"}}, "")), "json: {\"id\":N}");
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(any_id(push({{"path", encoded}, {"offset", "0"}}, "hello")), "json: {\"id\":N}");
  // "hello" is five bytes, so offset 5 continues right after it; the sign in "+5" has to be
  // accepted.
  EXPECT_EQ(any_id(push({{"path", encoded}, {"offset", "+5"}, {"node-id", "local"}}, " world")), "json: {\"id\":N}");
  EXPECT_EQ(read_text(target), "hello world");
  // One byte more than 262,144 is refused before anything is written, even at offset 0, so the
  // file keeps its text.
  EXPECT_EQ(push({{"path", encoded}, {"offset", "0"}}, std::string(262'145, 'x')),
            "error: protocol: chunk exceeds MAX_CHUNK");
  EXPECT_EQ(read_text(target), "hello world");
}

// With a channel the data goes there; the answer is the flag and the count.
TEST_F(NodeFiles, APullOverAChannelSendsItsDataThere) {
  // Appends whatever arrives, so a pull delivered in several sends still compares as one string.
  struct Recording final : client::ByteChannel {
    std::mutex mutex;
    std::string bytes;
    bool send(std::span<const std::uint8_t> data) override {
      std::lock_guard lock(mutex);
      bytes.append(data.begin(), data.end());
      return true;
    }
  };
  // Shared between the test and the open_channel callback, which moves into the dispatcher; the
  // key is the channel id.
  auto sent = std::make_shared<std::map<std::uint32_t, std::shared_ptr<Recording>>>();
  auto made = connect();
  ASSERT_TRUE(made.ok()) << made.error();
  app::CommandEnv env = full_env();
  env.states.daemon->set_client("local", *made);
  env.open_channel = [sent](app::ChannelRef ref) -> client::ByteChannelPtr {
    // The lookup inserts a null entry for a new id, which is then filled; opening the same id
    // again returns the same recorder.
    auto& channel = (*sent)[ref.id];
    if (!channel) channel = std::make_shared<Recording>();
    return channel;
  };
  Dispatch d(std::move(env));
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::ofstream(files("big.bin"), std::ios::binary) << big;
  auto pull_over = [&](std::uint64_t offset, int channel) {
    return d.json("fs_pull_file", "{\"path\":" + quoted("big.bin") + ",\"offset\":" + std::to_string(offset) +
                                      ",\"len\":262144,\"onData\":\"__CHANNEL__:" + std::to_string(channel) + "\"}");
  };
  // The same three ranges as in the plain pull: a full chunk, the last 10,000 bytes, and nothing
  // past the end. Each has its own channel, so their bytes can't mix.
  EXPECT_EQ(pull_over(1000, 3), "json: {\"eof\":false,\"length\":262144}");
  EXPECT_EQ(pull_over(290'000, 4), "json: {\"eof\":true,\"length\":10000}");
  EXPECT_EQ(pull_over(400'000, 5), "json: {\"eof\":true,\"length\":0}");
  // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of thousands of bytes.
  // Channel 5 must have been opened even though it carried no data, as its recorder is
  // dereferenced too.
  EXPECT_TRUE((*sent)[3]->bytes == big.substr(1000, 262'144));
  EXPECT_TRUE((*sent)[4]->bytes == big.substr(290'000));
  EXPECT_TRUE((*sent)[5]->bytes.empty());
  EXPECT_EQ(d.json("fs_pull_file", "{\"path\":" + quoted("big.bin") + ",\"offset\":0,\"len\":1,\"onData\":3}"),
            "error: invalid args `onData` for command `fs_pull_file`: invalid type: integer `3`, expected a string");
}

// Every file under `folder` with its bytes, by its path below the folder.
std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders are left out, so an empty one doesn't show in the result. The native path keeps
    // bytes that are not UTF-8.
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), folder).native()] = read_text(e.path());
  }
  return out;
}

// Encodes every byte, plain letters included. The unsigned type matters: a negative char for 0xFD
// would widen to FFFFFFFD and be cut to %FF by the four-byte buffer.
std::string percent_encoded(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

// Two names that read alike once their bad byte is replaced, beside a folder
// whose name is not UTF-8: each action through the daemon reaches the entry
// it names, and nothing else changes.
TEST_F(NodeFiles, NamesAreTheirBytesThroughTheDaemon) {
  // EF BF BD is the UTF-8 form of the replacement character. Code that repaired the name `bad`
  // would land on `replaced`, and the differing contents "one" and "two" would show it.
  const std::string bad = "x\xFF.txt", replaced = "x\xEF\xBF\xBD.txt", folder = "dir\xFE";
  const std::string root = files("names");
  std::filesystem::create_directories(root + "/" + folder);
  std::ofstream(root + "/" + bad) << "one";
  std::ofstream(root + "/" + replaced) << "two";
  std::ofstream(root + "/plain.txt") << "three";
  std::ofstream(root + "/" + folder + "/inner") << "four";
  auto before = tree_of(root);

  std::string listed = call("fs_list_dir", "{\"path\":" + json::write(root) + "}");
  ASSERT_TRUE(listed.starts_with("json: ")) << listed;
  // The answer is valid UTF-8 although two of the names are not, so they travel in an escaped form
  // that the read below turns back into the same bytes.
  EXPECT_TRUE(json::is_valid_utf8(listed));
  // Drops the six characters of "json: ".
  auto reply = json::read<protocol::ListDirReply>(listed.substr(6));
  ASSERT_TRUE(reply.ok()) << reply.error();
  std::map<std::string, std::string> paths;
  // Later calls use the paths the daemon returned, which tests that a listed path can be sent back
  // as it is.
  for (const auto& e : reply->entries) paths[e.name] = e.path;
  EXPECT_EQ(paths, (std::map<std::string, std::string>{{folder, root + "/" + folder},
                                                       {"plain.txt", root + "/plain.txt"},
                                                       {bad, root + "/" + bad},
                                                       {replaced, root + "/" + replaced}}));

  EXPECT_EQ(any_id(call("fs_preview_file", "{\"path\":" + json::write(paths[bad]) + ",\"maxBytes\":100}")),
            "json: {\"id\":N,\"content\":\"one\",\"size\":3,\"tooLarge\":false,\"binary\":false}");
  auto inner = json::read<protocol::ListDirReply>(call("fs_list_dir", "{\"path\":" + json::write(paths[folder]) + "}").substr(6));
  ASSERT_TRUE(inner.ok()) << inner.error();
  ASSERT_EQ(inner->entries.size(), 1u);
  EXPECT_EQ(inner->entries[0].path, root + "/" + folder + "/inner");

  // Renamed in place, keeping its bad byte.
  const std::string renamed = root + "/y\xFF.txt";
  EXPECT_EQ(any_id(call("fs_move_path", "{\"src\":" + json::write(paths[bad]) + ",\"dst\":" + json::write(renamed) + "}")),
            "json: {\"id\":N}");
  // The expected tree is edited along with each action and compared whole, so a change to any
  // other file fails the test too.
  auto after = before;
  after.erase(bad);
  after["y\xFF.txt"] = "one";
  EXPECT_EQ(tree_of(root), after);

  // A chunk pushed into the folder, under a name that is not UTF-8 either.
  const std::string pushed = paths[folder] + "/new\xFD";
  EXPECT_EQ(any_id(push({{"path", percent_encoded(pushed)}, {"offset", "0"}}, "five")), "json: {\"id\":N}");
  auto chunk = pull(pushed, 0, 100);
  ASSERT_TRUE(chunk && chunk->kind == app::CommandAnswer::Kind::bytes) << describe(chunk);
  // The flag is a literal of its own because "\x01five" would take the f as a further hex digit.
  EXPECT_EQ(chunk->text, std::string("\x01") + "five");
  after[folder + "/new\xFD"] = "five";

  EXPECT_EQ(any_id(call("fs_remove_path", "{\"path\":" + json::write(renamed) + "}")), "json: {\"id\":N}");
  after.erase("y\xFF.txt");
  EXPECT_EQ(tree_of(root), after);
}

// The page may send a write and then a stat of the same path without
// waiting for the first answer: the stat still sees the write.
TEST_F(NodeFiles, AWriteThenAStatOfTheSamePathSeeEachOther) {
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::string> by_call;
  };
  // Each callback holds a share, so an answer arriving after a timed-out wait still has somewhere
  // to go.
  auto answers = std::make_shared<Answers>();
  auto invoke = [&](int index, const std::string& name, const std::string& args) {
    app::CommandCall call;
    call.name = name;
    call.args = *json::read<json::SortedValue>(args);
    // A failed assertion leaves only this lambda; the missing answer then makes the wait below run
    // out.
    ASSERT_TRUE(d_->dispatcher().invoke(std::move(call), [answers, index](app::CommandAnswer a) {
      std::lock_guard lock(answers->mutex);
      answers->by_call[index] = a.text;
      answers->changed.notify_all();
    }));
  };
  const int rounds = 40;
  const std::string path = quoted("same.txt");
  // All 80 calls go out before any wait. Round i uses keys 2i and 2i + 1, so 2 and 3 up to 80 and
  // 81, and writes i bytes, so a stat that ran too early would report another size or an error.
  for (int i = 1; i <= rounds; ++i) {
    invoke(2 * i, "fs_write_file", "{\"path\":" + path + ",\"contents\":" + json::write(std::string(i, 'w')) + "}");
    invoke(2 * i + 1, "fs_stat_path", "{\"path\":" + path + "}");
  }
  std::unique_lock lock(answers->mutex);
  ASSERT_TRUE(answers->changed.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return answers->by_call.size() == 2u * rounds; }));
  for (int i = 1; i <= rounds; ++i) {
    EXPECT_EQ(answers->by_call[2 * i], "null") << i;
    // The closing brace ends the number, so size 1 can't match 10.
    EXPECT_NE(answers->by_call[2 * i + 1].find("\"size\":" + std::to_string(i) + "}"), std::string::npos)
        << answers->by_call[2 * i + 1];
  }
}

}  // namespace
}  // namespace quarn::test
