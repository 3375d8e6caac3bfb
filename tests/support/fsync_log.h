#pragma once
// Every fsync of the test program, recorded as it happens, so that a test
// can see what a save flushed to the disk and in which order. Linked into a
// program only when it calls take_fsyncs.

#include <string>
#include <vector>

namespace quarn::test {

struct Fsync {
  std::string path;  // what the descriptor named when it was flushed
  bool folder = false;
  // A folder's entry names at that moment, sorted.
  std::vector<std::string> entries;
};

// The flushes since the last call, in order, and forgets them.
std::vector<Fsync> take_fsyncs();

}  // namespace quarn::test
