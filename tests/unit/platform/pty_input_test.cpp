// Input for a terminal whose program reads slowly or not at all: the caller
// never waits, the queue keeps its bound, what it holds reaches the program
// whole and in order, and nothing queued is dropped while the terminal lives.

#include "platform/pty_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

PtyCommand raw_script(const std::string& script) {
  return PtyCommand::from("/bin/sh", {"-c", script}, {"PATH=/usr/bin:/bin", "LC_ALL=C"}, "").value();
}

// A program on a raw terminal, so input reaches it byte for byte, with its
// output read as it comes.
struct Terminal {
  PtyMaster pty;
  PtyReader reader;
  PtyInput input;
  PtyChild child;
  std::string output;

  static Terminal start(const std::string& script, std::size_t bound = kPtyInputBound) {
    auto pty = PtyMaster::open({24, 80});
    EXPECT_TRUE(pty.ok());
    auto reader = pty->clone_reader();
    auto writer = pty->take_writer();
    EXPECT_TRUE(reader.ok() && writer.ok());
    auto input = PtyInput::create(std::move(*writer), "the test", bound);
    EXPECT_TRUE(input.ok());
    auto child = pty->spawn(raw_script("stty raw -echo; printf ready; " + script));
    EXPECT_TRUE(child.ok()) << child.error();
    return Terminal{std::move(*pty), std::move(*reader), std::move(*input), std::move(*child), {}};
  }

  bool read_until(const std::string& wanted, std::chrono::seconds limit = 20s) {
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output.find(wanted) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      auto n = reader.read_within(buf, 100ms);
      if (!n.ok()) return false;
      if (*n && **n == 0) return false;
      if (*n) output.append(buf, **n);
    }
    return true;
  }
};

std::string numbered_text(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
  text.resize(size);
  return text;
}

TEST(PtyInput, AProgramThatReadsNothingFillsTheBoundAndTheRestIsRefused) {
  constexpr std::size_t kBound = 1u << 20;
  auto t = Terminal::start("sleep 60", kBound);
  ASSERT_TRUE(t.read_until("ready"));

  // Far more than the terminal and the bound hold together. The offer
  // answers (it would hang here if it waited for the program): the bound
  // was taken and what the terminal took at once, a few KiB, and the rest
  // refused.
  constexpr std::size_t kTerminalHolds = 64u << 10;
  const std::string paste = numbered_text(16u << 20);
  const std::size_t refused = t.input.offer(paste);
  EXPECT_LE(refused, paste.size() - kBound);
  EXPECT_GE(refused, paste.size() - kBound - kTerminalHolds);

  // The terminal may still take in a little of the queue as the kernel
  // moves what it took on; then a key finds the queue full and is refused
  // whole, and the queue keeps what it holds.
  bool full = false;
  for (auto limit = std::chrono::steady_clock::now() + 20s; !full && std::chrono::steady_clock::now() < limit;) {
    full = t.input.offer("x") == 1;
  }
  ASSERT_TRUE(full) << "a key was never refused";
  EXPECT_LE(t.input.queued(), kBound);
  EXPECT_GE(t.input.queued(), kBound - kTerminalHolds);

  ASSERT_TRUE(t.child.terminate().ok());
  ASSERT_TRUE(t.child.wait().ok());
}

TEST(PtyInput, QueuedInputReachesASlowProgramWholeAndInOrder) {
  test::TempDir dir;
  const std::string file = dir / "got";
  const std::string paste = numbered_text(3u << 20);
  // The program reads only after a while and then slowly: the writer never
  // waits meanwhile, and the queue is written as the program reads.
  auto t = Terminal::start("sleep 0.5; dd bs=4096 count=" + std::to_string(paste.size() / 4096) +
                           " iflag=fullblock of=" + file + " 2>/dev/null; printf done");
  ASSERT_TRUE(t.read_until("ready"));
  ASSERT_EQ(paste.size() % 4096, 0u);
  EXPECT_EQ(t.input.offer(paste.substr(0, paste.size() / 2)), 0u);
  EXPECT_EQ(t.input.offer(paste.substr(paste.size() / 2)), 0u);
  EXPECT_GT(t.input.queued(), 0u);
  ASSERT_TRUE(t.read_until("done", 60s)) << t.output;
  EXPECT_EQ(t.input.queued(), 0u);
  std::ostringstream got;
  got << std::ifstream(file).rdbuf();
  EXPECT_TRUE(got.str() == paste) << "received " << got.str().size() << " of " << paste.size() << " bytes";
  ASSERT_TRUE(t.child.wait().ok());
}

TEST(PtyInput, InputForATerminalThatHasGoneGoesNowhereWithoutARefusal) {
  auto t = Terminal::start("sleep 60");
  ASSERT_TRUE(t.read_until("ready"));
  EXPECT_EQ(t.input.offer(numbered_text(1u << 20)), 0u);
  EXPECT_GT(t.input.queued(), 0u);
  // The program ends without reading: the queue thread meets the hung-up
  // terminal and lets what was queued go.
  ASSERT_TRUE(t.child.terminate().ok());
  ASSERT_TRUE(t.child.wait().ok());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (t.input.queued() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(t.input.queued(), 0u);
  EXPECT_EQ(t.input.offer("more"), 0u);
  EXPECT_EQ(t.input.queued(), 0u);
}

TEST(PtyInput, ClosingDropsTheQueueAndRefusesNothingAfter) {
  auto t = Terminal::start("sleep 60");
  ASSERT_TRUE(t.read_until("ready"));
  EXPECT_EQ(t.input.offer(numbered_text(1u << 20)), 0u);
  EXPECT_GT(t.input.queued(), 0u);
  t.input.close();
  EXPECT_EQ(t.input.queued(), 0u);
  EXPECT_EQ(t.input.offer("late"), 0u);
  EXPECT_EQ(t.input.queued(), 0u);
  ASSERT_TRUE(t.child.terminate().ok());
}

}  // namespace
}  // namespace quarn::platform
