#pragma once
// A temporary data folder per test (USERPROFILE points at it), file helpers,
// stand-ins for the node client's services, and a way to call a command of
// the table with its JSON arguments.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "config/config_command_table.h"
#include "config/config_manager.h"
#include "json/json.h"
#include "json/sorted_value.h"

namespace quarn::config::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string fixture(const std::string& name) {
  const char* source = std::getenv("QUARN_SOURCE_DIR");
  std::filesystem::path root = source ? source : QUARN_TEST_SOURCE_DIR;
  return read_file(root / "tests/unit/config/fixtures" / name);
}

// A stand-in for pairing: answers what the test set, and remembers the token.
struct FakePairing {
  Result<PairedNode> next = fail("no pairing set");
  std::string last_token;
  int calls = 0;
};

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() /
            ("quarn-config-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(root_);
    ::setenv("USERPROFILE", root_.c_str(), 1);
    data_ = root_ / ".quarn";
  }
  void TearDown() override {
    ::unsetenv("USERPROFILE");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  NodeServices services() {
    return NodeServices{
        [this] { return relay_default_; },
        [this](std::string_view token) -> Result<PairedNode> {
          pairing_.last_token = std::string(token);
          ++pairing_.calls;
          return pairing_.next;
        }};
  }

  std::filesystem::path project_file(const std::string& id) const {
    return data_ / "quarnes" / id / "main.json";
  }
  std::filesystem::path global_file() const { return data_ / "config.json"; }
  std::filesystem::path nodes_file() const { return data_ / "nodes.json"; }

  // Runs the table's row for `name` with `args` (a JSON object text).
  Result<std::string> call(const std::string& name, std::string_view args = "{}") {
    const ConfigCommand* command = find_config_command(name);
    if (!command) return fail("Command " + name + " not found");
    auto value = json::read<json::SortedValue>(args);
    if (!value) return fail("bad test arguments: " + value.error());
    return command->run(manager_, &*value);
  }

  std::filesystem::path root_;
  std::filesystem::path data_;
  std::string relay_default_ = "https://relay.quarn.example";
  FakePairing pairing_;
  ConfigManager manager_{services()};
};

// Reads the JSON answer of a command as a record, failing the test otherwise.
template <class T>
T answer_as(const Result<std::string>& answer) {
  EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
  if (!answer.ok()) return T{};
  auto record = json::read<T>(*answer);
  EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error());
  return record.ok() ? *record : T{};
}

}  // namespace quarn::config::testing
