/*
 * Checks the session and peer records carried in list replies: what may be missing when they are
 * read, and the exact text they are written as. Table rows pair an input with its rewritten text
 * or, through `at`, with an error and the input up to where it is reported. Shared strings hold a
 * minimal session and the full text it becomes, and the last test drops the reply's id to leave a
 * bare array.
 */
#include "protocol/listing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "unit/protocol/record_cases.h"

namespace quarn::protocol {
namespace {

using testing::at;
using testing::expect_reads;
using testing::expect_writes;

// Has no braces, so that a row can add keys after it or wrap it as an element of an array.
const std::string kRequired =
    R"("uuid":"u","kind":"term","alive":true,"totalWritten":10,"spawnedAt":1700000000000)";
const std::string kAllAbsent =
    R"({"uuid":"u","shellPid":null,"kind":"term","cwd":null,"execCmd":null,"alive":true,"totalWritten":10,"spawnedAt":1700000000000,"quarnId":null,"wingId":null,"cpu":null,"memoryBytes":null})";

// Gives the text of kAllAbsent with the `cpu` value replaced; the argument goes in as raw JSON.
std::string with_cpu(const std::string& cpu) {
  return R"({"uuid":"u","shellPid":null,"kind":"term","cwd":null,"execCmd":null,"alive":true,"totalWritten":10,"spawnedAt":1700000000000,"quarnId":null,"wingId":null,"cpu":)" +
         cpu + R"(,"memoryBytes":null})";
}

TEST(SessionInfo, ReadsOptionalKeysAsAbsentAndTheFrontEndFormShowsThemAsNull) {
  // The length in an array error is not always the element count. Four elements are reported as 5,
  // the zero-based position of `alive`, so the absent `execCmd` at 4 is passed over; three are
  // reported as 3, the position of `cwd`. An object that lacks both `uuid` and `kind` is reported
  // for `uuid`. `spawnedAt` takes -5, while `totalWritten` is unsigned and refuses -1.
  expect_reads<SessionInfo>({
      {"{" + kRequired + "}", kAllAbsent},
      {kAllAbsent, kAllAbsent},
      {R"(["u",null,"term",null,null,true,10,1700000000000])", kAllAbsent},
      {R"(["u",1,"agent","/w","ls",false,0,-5,"q","w",1.5,0])",
       R"({"uuid":"u","shellPid":1,"kind":"agent","cwd":"/w","execCmd":"ls","alive":false,"totalWritten":0,"spawnedAt":-5,"quarnId":"q","wingId":"w","cpu":1.5,"memoryBytes":0})"},
      {R"(["u",null,"term",null])",
       at("invalid length 5, expected struct SessionInfo with 12 elements", R"(["u",null,"term",null])")},
      {R"(["u",null,"term"])",
       at("invalid length 3, expected struct SessionInfo with 12 elements", R"(["u",null,"term"])")},
      {R"({"uuid":"u","alive":true,"totalWritten":1,"spawnedAt":1})",
       at("missing field `kind`", R"({"uuid":"u","alive":true,"totalWritten":1,"spawnedAt":1})")},
      {R"({"alive":true,"totalWritten":1,"spawnedAt":1})",
       at("missing field `uuid`", R"({"alive":true,"totalWritten":1,"spawnedAt":1})")},
      {R"({"uuid":"u","kind":"t","alive":true,"totalWritten":-1})",
       at("invalid value: integer `-1`, expected u64", R"({"uuid":"u","kind":"t","alive":true,"totalWritten":-1)")},
  });
}

// "cpu" is read as the nearest 32-bit value and written with its own
// shortest digits; what has no finite value is null.
TEST(SessionInfo, CpuReadsAnyNumberAndWritesTheFloatRule) {
  struct Case {
    std::string in;
    std::string out;
  };
  // 33.29999923706055 is the float nearest to 33.3, so both come out as 33.3. 1e39 is above the
  // largest float, about 3.4e38, yet reading it succeeds and the loss shows only as null on
  // writing. 18446744073709551616 is 2^64, one past the largest u64, and is still taken as a
  // number.
  const Case cases[] = {
      {"12.5", "12.5"},           {"7", "7.0"},
      {"-3", "-3.0"},             {"33.3", "33.3"},
      {"33.29999923706055", "33.3"}, {"0.000001", "0.000001"},
      {"0.00000015", "1.5e-7"},   {"1e13", "1e+13"},
      {"1e39", "null"},           {"-1e39", "null"},
      {"null", "null"},           {"18446744073709551616", "1.8446744e+19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto info = json::read<SessionInfo>("{" + kRequired + R"(,"cpu":)" + c.in + "}");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(json::write(*info), with_cpu(c.out));
  }
  expect_reads<SessionInfo>({
      {"{" + kRequired + R"(,"cpu":"x"})",
       at(R"(invalid type: string "x", expected f32)", "{" + kRequired + R"(,"cpu":"x")")},
  });

  SessionInfo info = *json::read<SessionInfo>(kAllAbsent);
  // JSON has no number for these, so they are set directly on the record.
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  for (float v : odd) {
    info.cpu = v;
    EXPECT_EQ(json::write(info), with_cpu("null"));
  }
  // Zero is a value and not an absence: it must come out as 0.0 and 0, not null.
  info.cpu = 0.0f;
  info.memoryBytes = 0;
  EXPECT_EQ(json::write(info),
            R"({"uuid":"u","shellPid":null,"kind":"term","cwd":null,"execCmd":null,"alive":true,"totalWritten":10,"spawnedAt":1700000000000,"quarnId":null,"wingId":null,"cpu":0.0,"memoryBytes":0})");
}

TEST(ListReply, SessionsIsARequiredArrayAndOneBadElementFailsTheReply) {
  // A missing or null `sessions` is an error and does not count as an empty list. In the last row
  // the first session is good, but the negative count in the second refuses the whole reply, at
  // that value.
  expect_reads<ListReply>({
      {R"({"id":5,"sessions":[]})", R"({"id":5,"sessions":[]})"},
      {R"({"id":5,"sessions":[{)" + kRequired + "}]}", R"({"id":5,"sessions":[)" + kAllAbsent + "]}"},
      {R"({"id":5})", at("missing field `sessions`", R"({"id":5})")},
      {R"({"id":5,"sessions":null})", at("invalid type: null, expected a sequence", R"({"id":5,"sessions":null)")},
      {R"({"id":5,"sessions":[{)" + kRequired + R"(},{"uuid":"v","kind":"t","alive":true,"totalWritten":-1}]})",
       at("invalid value: integer `-1`, expected u64",
          R"({"id":5,"sessions":[{)" + kRequired + R"(},{"uuid":"v","kind":"t","alive":true,"totalWritten":-1)")},
  });
  expect_writes(ListReply{5, {}}, R"({"id":5,"sessions":[]})");
}

TEST(PeerStatus, PortIsSixteenBitAndEveryElementIsNeededInTheArrayForm) {
  const std::string base = R"({"id":"abc","idShort":"ab","connType":"relay")";
  const std::string absent =
      R"({"id":"abc","idShort":"ab","connType":"relay","rttMs":null,"ip":null,"port":null,"relayUrl":null})";
  // 65535 is the largest port that fits and 65536 the first refused, while `connType` takes an
  // unfamiliar word as it stands. The object may omit the last four keys, but the array must hold
  // them open with null: six elements fail for want of `relayUrl`.
  expect_reads<PeerStatus>({
      {base + "}", absent},
      {base + R"(,"port":null})", absent},
      {base + R"(,"port":65535,"ip":"10.0.0.1","rttMs":12})",
       R"({"id":"abc","idShort":"ab","connType":"relay","rttMs":12,"ip":"10.0.0.1","port":65535,"relayUrl":null})"},
      {base + R"(,"port":65536})", at("invalid value: integer `65536`, expected u16", base + R"(,"port":65536)")},
      {R"({"id":"abc","idShort":"ab","connType":"carrier-pigeon"})",
       R"({"id":"abc","idShort":"ab","connType":"carrier-pigeon","rttMs":null,"ip":null,"port":null,"relayUrl":null})"},
      {R"(["abc","ab","relay",null,null,null,null])", absent},
      {R"(["abc","ab","relay",null,null,null])",
       at("invalid length 6, expected struct PeerStatus with 7 elements", R"(["abc","ab","relay",null,null,null])")},
      {R"({"id":"abc","connType":"relay"})", at("missing field `idShort`", R"({"id":"abc","connType":"relay"})")},
  });
  expect_reads<PeersStatusReply>({
      {R"({"id":2,"peers":[]})", R"({"id":2,"peers":[]})"},
      {R"({"id":2,"peers":null})", at("invalid type: null, expected a sequence", R"({"id":2,"peers":null)")},
      {R"({"peers":[]})", at("missing field `id`", R"({"peers":[]})")},
  });
}

TEST(Listing, FrontEndFormIsTheBareArray) {
  EXPECT_EQ(sessions_frontend_json({}), "[]");
  EXPECT_EQ(peers_frontend_json({}), "[]");
  auto reply = json::read<PeersStatusReply>(
      R"({"id":2,"peers":[{"id":"a","idShort":"a","connType":"direct","extra":1},{"id":"b","idShort":"b","connType":"none","port":22}]})");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(peers_frontend_json(reply->peers),
            R"([{"id":"a","idShort":"a","connType":"direct","rttMs":null,"ip":null,"port":null,"relayUrl":null},)"
            R"({"id":"b","idShort":"b","connType":"none","rttMs":null,"ip":null,"port":22,"relayUrl":null}])");
  // The oversized `cpu` turns into null on the way out, which is why the result equals kAllAbsent.
  auto list = json::read<ListReply>(R"({"id":5,"sessions":[{)" + kRequired + R"(,"cpu":1e39}]})");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(sessions_frontend_json(list->sessions), "[" + kAllAbsent + "]");
}

}  // namespace
}  // namespace quarn::protocol
