/*
 * Pins down the JSON form of the session requests: required and optional keys, number ranges, and
 * the exact error text with its column. Rows go through a read and a rewrite, so a body with
 * missing keys or another key order is compared in its full, declared-order form. In refused rows
 * the expected column comes from writing out the body up to the point where reading stopped, so a
 * change in when an error is raised fails the test even if the message stays the same. The last
 * case starts from records instead and checks the text both ways.
 */
#include "protocol/session_requests.h"

#include <gtest/gtest.h>

#include "unit/protocol/record_cases.h"

namespace quarn::protocol {
namespace {

using testing::at;
using testing::expect_reads;
using testing::expect_writes;

// The full written form of a spawn request with its optional fields absent. The read tests expect
// it from several bodies and the write test from a record, so a new or reordered field must be
// changed here too.
const std::string kSpawnNoOptionals =
    R"({"id":2,"op":"spawn","uuid":"u","kind":"term","cwd":null,"cols":80,"rows":24,"shell":null,"sshUser":null,"sshHost":null,"execCmd":null,"ringBytes":null,"quarnId":null,"wingId":null})";

TEST(Spawn, ReadsOptionalKeysAsAbsentWhetherMissingOrNull) {
  // Left without its closing brace so that rows can end it or add keys first.
  const std::string base = R"({"id":2,"op":"spawn","uuid":"u","kind":"term","cols":80,"rows":24)";
  // Key names are case-sensitive: "RingBytes" and "QuarnId" count as unknown keys and are skipped,
  // leaving the real fields null. An array may stop after rows, its seventh element, because the
  // seven fields behind it are optional.
  expect_reads<Spawn>({
      {base + "}", kSpawnNoOptionals},
      {kSpawnNoOptionals, kSpawnNoOptionals},
      {base + R"(,"RingBytes":5,"QuarnId":"p"})", kSpawnNoOptionals},
      {R"([2,"spawn","u","term",null,80,24])", kSpawnNoOptionals},
      {R"([2,"x","u","agent","/tmp",1,2,"zsh",null,null,"ls",4096,"q","w"])",
       R"({"id":2,"op":"x","uuid":"u","kind":"agent","cwd":"/tmp","cols":1,"rows":2,"shell":"zsh","sshUser":null,"sshHost":null,"execCmd":"ls","ringBytes":4096,"quarnId":"q","wingId":"w"})"},
      {base + R"(,"ringBytes":18446744073709551615})",
       R"({"id":2,"op":"spawn","uuid":"u","kind":"term","cwd":null,"cols":80,"rows":24,"shell":null,"sshUser":null,"sshHost":null,"execCmd":null,"ringBytes":18446744073709551615,"quarnId":null,"wingId":null})"},
  });
}

TEST(Spawn, RefusesBadBodies) {
  // cwd may be null, but an array cannot skip it: without the null, 80 lands on cwd and is refused
  // as not being a string. With the null but no rows, the array ends after 6 elements and fails on
  // length.
  expect_reads<Spawn>({
      {R"({"id":2,"op":"spawn","uuid":"u","cols":80,"rows":24})",
       at("missing field `kind`", R"({"id":2,"op":"spawn","uuid":"u","cols":80,"rows":24})")},
      {R"([2,"spawn","u","term",null,80])",
       at("invalid length 6, expected struct Spawn with 14 elements", R"([2,"spawn","u","term",null,80])")},
      {R"([2,"spawn","u","term",80,24])",
       at("invalid type: integer `80`, expected a string", R"([2,"spawn","u","term",80)")},
      {R"({"id":2,"id":3})", at("duplicate field `id`", R"({"id":2,"id")")},
      {R"({"id":2,"op":"spawn","uuid":"u","kind":"term","cols":80,"rows":24,"cwd":7})",
       at("invalid type: integer `7`, expected a string",
          R"({"id":2,"op":"spawn","uuid":"u","kind":"term","cols":80,"rows":24,"cwd":7)")},
  });
}

// The terminal size fields are u16: the edges of their range and the
// other JSON kinds of number.
TEST(Resize, SizeFieldsAreSixteenBitUnsigned) {
  // Puts cols last, so a row only adds a value and a brace, and the error column falls right after
  // the value. The rewrite moves cols back before rows.
  const std::string head = R"({"id":1,"op":"resize","uuid":"u","rows":24,"cols":)";
  const std::string ok65535 = R"({"id":1,"op":"resize","uuid":"u","cols":65535,"rows":24})";
  // 65535 is the top of the range and 65536 the first value past it. A number written with a
  // fraction or exponent is refused even when it is whole, and the message shows its value rather
  // than its spelling, so 8e1 is reported as 80.0.
  expect_reads<Resize>({
      {head + "65535}", ok65535},
      {head + "0}", R"({"id":1,"op":"resize","uuid":"u","cols":0,"rows":24})"},
      {head + "65536}", at("invalid value: integer `65536`, expected u16", head + "65536")},
      {head + "70000}", at("invalid value: integer `70000`, expected u16", head + "70000")},
      {head + "-1}", at("invalid value: integer `-1`, expected u16", head + "-1")},
      {head + "80.0}", at("invalid type: floating point `80.0`, expected u16", head + "80.0")},
      {head + "8e1}", at("invalid type: floating point `80.0`, expected u16", head + "8e1")},
      {head + R"("80"})", at(R"(invalid type: string "80", expected u16)", head + R"("80")")},
      {head + "null}", at("invalid type: null, expected u16", head + "null")},
      {R"({"id":1,"op":"resize","uuid":"u","cols":80})",
       at("missing field `rows`", R"({"id":1,"op":"resize","uuid":"u","cols":80})")},
      {R"([1,"resize","u",80])", at("invalid length 4, expected struct Resize with 5 elements", R"([1,"resize","u",80])")},
  });
}

TEST(Attach, SinceOffsetIsSignedAndEveryKeyRequired) {
  const std::string full = R"({"id":4,"op":"attach","uuid":"u","sinceOffset":-1,"cols":80,"rows":24})";
  // 9223372036854775807 is 2^63 - 1, the largest i64, and one more is refused. That last body also
  // lacks cols and rows, but the range error wins because it is raised at the value, while missing
  // keys are looked for at the closing brace.
  expect_reads<Attach>({
      {full, full},
      {R"([4,"attach","u",-1,80,24])", full},
      {R"({"rows":24,"cols":80,"sinceOffset":-1,"uuid":"u","op":"attach","id":4})", full},
      {R"({"id":4,"op":"attach","uuid":"u","sinceOffset":9223372036854775807,"cols":80,"rows":24})",
       R"({"id":4,"op":"attach","uuid":"u","sinceOffset":9223372036854775807,"cols":80,"rows":24})"},
      {R"([4,"attach","u",-1,80])", at("invalid length 5, expected struct Attach with 6 elements", R"([4,"attach","u",-1,80])")},
      {R"({"id":4,"op":"attach","uuid":"u","cols":80,"rows":24})",
       at("missing field `sinceOffset`", R"({"id":4,"op":"attach","uuid":"u","cols":80,"rows":24})")},
      {R"({"id":4,"op":"attach","uuid":"u","sinceOffset":9223372036854775808})",
       at("invalid value: integer `9223372036854775808`, expected i64",
          R"({"id":4,"op":"attach","uuid":"u","sinceOffset":9223372036854775808)")},
  });
}

TEST(Detach, UuidsIsAListOfTexts) {
  // An empty list is accepted, but null does not stand for one. Elements are checked as they are
  // read, so a wrong type is reported at that element and a trailing comma at the bracket after
  // it.
  expect_reads<Detach>({
      {R"({"id":6,"op":"detach","uuids":[]})", R"({"id":6,"op":"detach","uuids":[]})"},
      {R"({"id":6,"op":"detach","uuids":["a","b"]})", R"({"id":6,"op":"detach","uuids":["a","b"]})"},
      {R"({"id":6,"op":"detach","uuids":null})",
       at("invalid type: null, expected a sequence", R"({"id":6,"op":"detach","uuids":null)")},
      {R"({"id":6,"op":"detach","uuids":["a",1]})",
       at("invalid type: integer `1`, expected a string", R"({"id":6,"op":"detach","uuids":["a",1)")},
      {R"({"id":6,"op":"detach","uuids":["a",]})",
       at("trailing comma", R"({"id":6,"op":"detach","uuids":["a",])")},
      {R"({"id":6,"op":"detach"})", at("missing field `uuids`", R"({"id":6,"op":"detach"})")},
  });
}

TEST(UuidRequests, KillNeedsEveryKeyWhileTheWriteRoleRequestsDefaultIdAndOp) {
  // Reading must use up the whole body: a second object after the first is an error at its opening
  // brace, not ignored.
  expect_reads<Kill>({
      {R"({"id":7,"op":"kill","uuid":"u","extra":[1,{"a":2}]})", R"({"id":7,"op":"kill","uuid":"u"})"},
      {R"({"uuid":"u"})", at("missing field `id`", R"({"uuid":"u"})")},
      {R"({"id":7,"op":"kill"})", at("missing field `uuid`", R"({"id":7,"op":"kill"})")},
      {"[]", at("invalid length 0, expected struct Kill with 3 elements", "[]")},
      {R"({"id":7,"op":"kill","uuid":"u"}{"id":8})",
       at("trailing characters", R"({"id":7,"op":"kill","uuid":"u"}{)")},
  });
  // The record type is a template argument, so it cannot vary in an ordinary loop; each lambda
  // fixes one type. The unary plus turns the lambdas, which capture nothing, into plain function
  // pointers of one type, which the braced list needs.
  for (auto* check : {+[] {
                        // A missing op becomes the empty string, not the request's name. For []
                        // both id and op are filled in by default before uuid is found missing,
                        // hence length 2, where the same body for Kill gives 0.
                        expect_reads<TakeWrite>({
                            {R"({"uuid":"u"})", R"({"id":0,"op":"","uuid":"u"})"},
                            {"[]", at("invalid length 2, expected struct TakeWrite with 3 elements", "[]")},
                            {R"({"id":1})", at("missing field `uuid`", R"({"id":1})")},
                        });
                      },
                      +[] {
                        expect_reads<ReleaseWrite>({
                            {R"({"uuid":"u"})", R"({"id":0,"op":"","uuid":"u"})"},
                            {"[]", at("invalid length 2, expected struct ReleaseWrite with 3 elements", "[]")},
                            {R"({"id":1})", at("missing field `uuid`", R"({"id":1})")},
                        });
                      }})
    check();
}

TEST(OpOnly, BothKeysRequired) {
  // The empty body fails at column 0, since no character was read. A body that is cut off before
  // its closing brace is an end-of-input error, not a missing-field one, even though both keys are
  // there.
  expect_reads<OpOnly>({
      {R"({"id":9,"op":"list"})", R"({"id":9,"op":"list"})"},
      {R"({"op":"list","id":9,"more":true})", R"({"id":9,"op":"list"})"},
      {R"({"id":9})", at("missing field `op`", R"({"id":9})")},
      {"x", at("expected value", "x")},
      {"", at("EOF while parsing a value", "")},
      {R"({"id":9,"op":"list")", at("EOF while parsing an object", R"({"id":9,"op":"list")")},
  });
}

TEST(SessionRequests, WriteEveryKeyInDeclaredOrderWithNullForAbsent) {
  // op and kind are not set here, yet the text below expects "spawn" and "term", so the record's
  // own defaults must supply them.
  Spawn spawn;
  spawn.id = 2;
  spawn.uuid = "u";
  spawn.cols = 80;
  spawn.rows = 24;
  expect_writes(spawn, kSpawnNoOptionals);
  // These values cover what the writer must escape (backslash, tab, quote, newline) and what it
  // must pass through: the euro sign is expected as its three UTF-8 bytes, not as an escape.
  spawn.cwd = "C:\\tmp\t€/x";
  spawn.execCmd = "echo \"hi\"\n";
  spawn.ringBytes = 1048576;
  expect_writes(spawn,
                "{\"id\":2,\"op\":\"spawn\",\"uuid\":\"u\",\"kind\":\"term\",\"cwd\":\"C:\\\\tmp\\t\xE2\x82\xAC/x\","
                "\"cols\":80,\"rows\":24,\"shell\":null,\"sshUser\":null,\"sshHost\":null,"
                "\"execCmd\":\"echo \\\"hi\\\"\\n\",\"ringBytes\":1048576,\"quarnId\":null,\"wingId\":null}");
  // These records are filled by position, so the values must follow the declared field order.
  // Swapping two fields of like type, such as cols and rows, would still compile but change the
  // text.
  expect_writes(Attach{3, "attach", "u", -1, 80, 24},
                R"({"id":3,"op":"attach","uuid":"u","sinceOffset":-1,"cols":80,"rows":24})");
  expect_writes(Resize{5, "resize", "u", 100, 30}, R"({"id":5,"op":"resize","uuid":"u","cols":100,"rows":30})");
  expect_writes(Detach{6, "detach", {"a", "b"}}, R"({"id":6,"op":"detach","uuids":["a","b"]})");
  expect_writes(Kill{7, "kill", "u"}, R"({"id":7,"op":"kill","uuid":"u"})");
  expect_writes(TakeWrite{8, "takeWrite", "u"}, R"({"id":8,"op":"takeWrite","uuid":"u"})");
  expect_writes(OpOnly{0, "killAll"}, R"({"id":0,"op":"killAll"})");
}

}  // namespace
}  // namespace quarn::protocol
