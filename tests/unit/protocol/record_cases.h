#pragma once
// Table helpers for record bodies: a body and what reading it must give,
// either the record written back compactly or the reader's exact error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "protocol/json_frame.h"
#include "unit/protocol/test_streams.h"

namespace quarn::protocol::testing {

struct ReadCase {
  std::string body;
  std::string expect;  // the record as written back, or the error text
};

// The reader's error text when it stopped right after `upto` (a one-line
// body): writing the prefix out shows where each error is raised.
inline std::string at(std::string_view message, std::string_view upto) {
  return std::string(message) + " at line 1 column " + std::to_string(upto.size());
}

template <class Record>
void expect_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.body);
    Bytes payload = bytes_of(c.body);
    auto got = decode_json<Record>(payload);
    if (got.ok())
      EXPECT_EQ(json::write(*got), c.expect);
    else
      EXPECT_EQ(got.error(), c.expect);
  }
}

// Writing, then reading back what was written, gives the same text.
template <class Record>
void expect_writes(const Record& record, const std::string& text) {
  std::string written = json::write(record);
  EXPECT_EQ(written, text);
  auto back = json::read<Record>(written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(json::write(*back), written);
}

}  // namespace quarn::protocol::testing
