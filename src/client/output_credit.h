#pragma once
// How much of one terminal binding's output the page has been handed but has
// not parsed yet. A program can write far faster than the page's emulator
// parses, so whoever forwards output asks this count first: above the high
// mark it stops (a daemon session detaches and later attaches again from the
// ring; an in-process terminal stops reading its console) until the page's
// reports bring the count down to the low mark.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quarn::client {

class OutputCredit {
 public:
  // The emulator turns sluggish with more than about half a megabyte queued,
  // and a replay of a whole terminal ring (512 KiB) must fit below the high
  // mark, so that attaching never pauses by itself.
  static constexpr std::uint64_t kHighMark = 1024 * 1024;
  static constexpr std::uint64_t kLowMark = 256 * 1024;

  explicit OutputCredit(std::uint64_t high = kHighMark, std::uint64_t low = kLowMark);

  // Counts `n` more bytes about to be handed to the page: counted before
  // they go, since the page may parse them and report before the sender
  // runs on. Answers whether the bytes still to parse now stand above the
  // high mark.
  bool add_sent(std::uint64_t n);
  // The last `n` bytes counted never reached the page after all.
  void take_back(std::uint64_t n);
  // The page has parsed `total` bytes of this binding in all. A total, so
  // a report that comes late or twice changes nothing; one beyond what was
  // sent counts as everything.
  void set_parsed(std::uint64_t total);
  std::uint64_t unparsed() const;
  // Whether what is left to parse stands at the low mark or below.
  bool caught_up() const;

  // Runs after every report that leaves at most the low mark to parse, on
  // the reporting thread and outside the count's lock.
  void on_caught_up(std::function<void()> hook);

  // For a producer that may simply wait: once the count has passed the
  // high mark, waits until the page is down to the low mark; returns at
  // once otherwise. False once closed.
  bool wait_for_room();
  // Ends every wait for good (the terminal stops, or its page went).
  void close();
  bool closed() const;

 private:
  const std::uint64_t high_;
  const std::uint64_t low_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t sent_ = 0;
  std::uint64_t parsed_ = 0;
  bool behind_ = false;  // passed the high mark, not yet back at the low one
  bool closed_ = false;
  std::function<void()> caught_up_;
};

}  // namespace quarn::client
