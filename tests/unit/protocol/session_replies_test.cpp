/*
 * Pins down the JSON form of the session replies: which keys may be missing, which values are in
 * range, and the exact error text and column when a body is refused. Each table row is decoded
 * and, if that succeeds, written back, so one expected string covers both defaults and key order.
 * Bodies may be objects or arrays; an array gives the fields by position, so only trailing fields
 * can be left off. The write cases go the other way, from record to text and back again.
 */
#include "protocol/session_replies.h"

#include <gtest/gtest.h>

#include "protocol/error_reply.h"
#include "protocol/id_only.h"
#include "unit/protocol/record_cases.h"

namespace quarn::protocol {
namespace {

using testing::at;
using testing::expect_reads;
using testing::expect_writes;

TEST(Spawned, ShellPidMayBeNullOrMissingButNotLeftOffTheArray) {
  // Serves as both input and expected output, which shows that the written form reads back
  // unchanged.
  const std::string no_pid = R"({"id":7,"uuid":"u","shellPid":null,"reused":false})";
  // In an array, shellPid comes before the required reused, so null has to hold its place.
  // 4294967295 is the largest 32-bit unsigned value.
  expect_reads<Spawned>({
      {R"({"id":7,"uuid":"u","reused":false})", no_pid},
      {no_pid, no_pid},
      {R"([7,"u",null,false])", no_pid},
      {R"([7,"u",4294967295,true])", R"({"id":7,"uuid":"u","shellPid":4294967295,"reused":true})"},
      {R"([7,"u",null])", at("invalid length 3, expected struct Spawned with 4 elements", R"([7,"u",null])")},
      {R"({"id":7,"uuid":"u","shellPid":1})", at("missing field `reused`", R"({"id":7,"uuid":"u","shellPid":1})")},
      {R"({"id":7,"uuid":"u","reused":"no"})",
       at(R"(invalid type: string "no", expected a boolean)", R"({"id":7,"uuid":"u","reused":"no")")},
  });
}

TEST(Attached, EpochResetAndDroppedBytesTakeDefaults) {
  const std::string defaults =
      R"({"id":3,"uuid":"u","shellPid":null,"fromOffset":10,"toOffset":20,"epoch":null,"reset":false,"droppedBytes":0})";
  // The last three fields have defaults, so an array of five elements is enough. One of four lacks
  // toOffset and fails, and the error still names all 8 fields as expected.
  expect_reads<Attached>({
      {R"({"id":3,"uuid":"u","fromOffset":10,"toOffset":20})", defaults},
      {R"({"id":3,"uuid":"u","fromOffset":10,"toOffset":20,"epoch":null})", defaults},
      {R"([3,"u",null,10,20])", defaults},
      {R"([3,"u",5,10,20,"ep",true,18446744073709551615])",
       R"({"id":3,"uuid":"u","shellPid":5,"fromOffset":10,"toOffset":20,"epoch":"ep","reset":true,"droppedBytes":18446744073709551615})"},
      {R"([3,"u",null,10])", at("invalid length 4, expected struct Attached with 8 elements", R"([3,"u",null,10])")},
      {R"({"id":3,"uuid":"u","fromOffset":-1,"toOffset":20})",
       at("invalid value: integer `-1`, expected u64", R"({"id":3,"uuid":"u","fromOffset":-1)")},
  });
}

TEST(Exited, IdDefaultsAndAnyOpIsAccepted) {
  // The empty array is reported as length 1, not 0: the missing id takes its default and is
  // counted, and uuid or op cannot be filled in that way. The codes -2147483648 and 2147483648 are
  // the lowest i32 and the first value above the highest.
  expect_reads<Exited>({
      {R"({"op":"exited","uuid":"u","code":0})", R"({"id":0,"op":"exited","uuid":"u","code":0})"},
      {R"({"id":0,"op":"gone","uuid":"u","code":-1})", R"({"id":0,"op":"gone","uuid":"u","code":-1})"},
      {R"({"id":0,"op":"exited","uuid":"u","code":-2147483648})",
       R"({"id":0,"op":"exited","uuid":"u","code":-2147483648})"},
      {"[]", at("invalid length 1, expected struct Exited with 4 elements", "[]")},
      {R"({"id":0,"op":"exited","uuid":"u"})", at("missing field `code`", R"({"id":0,"op":"exited","uuid":"u"})")},
      {R"({"op":"exited","code":1})", at("missing field `uuid`", R"({"op":"exited","code":1})")},
      {R"({"op":"exited","uuid":"u","code":2147483648})",
       at("invalid value: integer `2147483648`, expected i32", R"({"op":"exited","uuid":"u","code":2147483648)")},
  });
}

TEST(Ack, BothKeysRequired) {
  // Keys may come in either order but are written back with id first. A missing key is noticed
  // only at the closing brace, so the error column is the end of the body.
  expect_reads<Ack>({
      {R"({"id":3,"ok":true})", R"({"id":3,"ok":true})"},
      {R"({"ok":false,"id":3})", R"({"id":3,"ok":false})"},
      {R"({"id":3})", at("missing field `ok`", R"({"id":3})")},
      {R"({"ok":true})", at("missing field `id`", R"({"ok":true})")},
      {"[3]", at("invalid length 1, expected struct Ack with 2 elements", "[3]")},
  });
}

TEST(ErrorReply, RepeatedKeyFailsUnknownKeysAreSkipped) {
  // A repeated key is refused as soon as its name has been read, before the colon and the value,
  // so the expected prefix ends at the second "code". An unknown key is skipped along with its
  // whole value, nested or not.
  expect_reads<ErrorReply>({
      {R"({"id":1,"code":"io","msg":"m","x":1,"y":{"z":[]}})", R"({"id":1,"code":"io","msg":"m"})"},
      {R"({"id":1,"code":"io","code":"fs","msg":"m"})", at("duplicate field `code`", R"({"id":1,"code":"io","code")")},
      {R"([0,"protocol","bad Spawn"])", R"({"id":0,"code":"protocol","msg":"bad Spawn"})"},
      {R"([0,"protocol"])", at("invalid length 2, expected struct ErrorReply with 3 elements", R"([0,"protocol"])")},
  });
}

TEST(WriterChanged, WriterIsAnOptionalSixtyFourBitSinkId) {
  const std::string nobody = R"({"id":0,"uuid":"u","writer":null})";
  // The id has a default, yet an array still gives it the first position: in ["u"] the text lands
  // on id and fails as a u32. The largest writer is 2^64 - 1, which must survive without rounding.
  expect_reads<WriterChanged>({
      {R"({"uuid":"u"})", nobody},
      {nobody, nobody},
      {R"([0,"u"])", nobody},
      {R"({"uuid":"u","writer":18446744073709551615})", R"({"id":0,"uuid":"u","writer":18446744073709551615})"},
      {R"({"uuid":"u","writer":-1})", at("invalid value: integer `-1`, expected u64", R"({"uuid":"u","writer":-1)")},
      {R"(["u"])", at(R"(invalid type: string "u", expected u32)", R"(["u")")},
      {R"({"id":0})", at("missing field `uuid`", R"({"id":0})")},
  });
}

TEST(SessionReplies, WriteEveryKeyWithNullForAbsent) {
  expect_writes(Spawned{7, "U-1", std::nullopt, false}, R"({"id":7,"uuid":"U-1","shellPid":null,"reused":false})");
  expect_writes(Attached{3, "u", 42, 0, 5, "ep", true, 2},
                R"({"id":3,"uuid":"u","shellPid":42,"fromOffset":0,"toOffset":5,"epoch":"ep","reset":true,"droppedBytes":2})");
  expect_writes(Exited{0, "exited", "u", -1}, R"({"id":0,"op":"exited","uuid":"u","code":-1})");
  expect_writes(Ack{3, true}, R"({"id":3,"ok":true})");
  // The quotes inside the message must be escaped, or the text would end early and fail to read
  // back.
  expect_writes(ErrorReply{0, "protocol", "bad \"x\""}, R"({"id":0,"code":"protocol","msg":"bad \"x\""})");
  expect_writes(WriterChanged{0, "u", std::nullopt}, R"({"id":0,"uuid":"u","writer":null})");
  expect_writes(WriterChanged{0, "u", 9}, R"({"id":0,"uuid":"u","writer":9})");
}

// The view through which any JSON reply is routed to its request.
TEST(IdOnly, FindsTheIdOfAnyReplyOrZero) {
  // No body here fails for lack of an id; it reads as 0. An array may hold the id alone, so [7,8]
  // is refused at the 8. For "nope" the reader takes the n as the start of null and stops at the
  // o, hence column 2.
  expect_reads<IdOnly>({
      {R"({"id":5,"sessions":[{"uuid":"u"}],"x":null})", R"({"id":5})"},
      {R"({"code":"io","msg":"m"})", R"({"id":0})"},
      {"{}", R"({"id":0})"},
      {"[]", R"({"id":0})"},
      {"[7]", R"({"id":7})"},
      {"[7,8]", at("trailing characters", "[7,8")},
      {R"({"id":4294967296})", at("invalid value: integer `4294967296`, expected u32", R"({"id":4294967296)")},
      {R"({"id":"5"})", at(R"(invalid type: string "5", expected u32)", R"({"id":"5")")},
      {R"({"id":1,"ok":true,"id":1})", at("duplicate field `id`", R"({"id":1,"ok":true,"id")")},
      {"nope", at("expected ident", "no")},
  });
}

}  // namespace
}  // namespace quarn::protocol
