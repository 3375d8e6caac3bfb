/*
 * Pins the exact JSON of the error replies and the way back from one of them. The first test
 * builds replies through the functions in errors and compares the written text whole, so key
 * order, code and wording are all fixed. The second sends an input refusal through its reader and
 * then shows that near misses are not taken for one. Since the reader works on the message text,
 * the wording is part of the protocol and must change on both sides together.
 */
#include "protocol/error_reply.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "unit/protocol/test_streams.h"

namespace quarn::protocol {
namespace {

using testing::bytes_of;

TEST(ErrorVocabulary, CodesMessagesAndIds) {
  using errors::FileFailure;
  struct Case {
    // The reply as built, compared only after writing. Where the expected text itself holds a
    // parenthesis followed by a quote, the raw string uses the delimiter x, or it would end there.
    ErrorReply reply;
    std::string body;
  };
  // The reserved and pairing replies take their id from the request body: with an id and an op it
  // is echoed, while "x" or a body without op gives 0. One wording can carry two codes: "cannot
  // stat file" is fs for a pull and io for a preview. A write_file_failed id of 4294967295 is
  // kept, but 4294967296 is one past 32 bits and becomes 0.
  const Case cases[] = {
      {errors::expected_hello(), R"({"id":0,"code":"protocol","msg":"expected Hello"})"},
      {errors::bad_hello(), R"({"id":0,"code":"protocol","msg":"bad Hello"})"},
      {errors::proto_mismatch(5), R"({"id":5,"code":"proto","msg":"proto mismatch"})"},
      {errors::unexpected_tag(), R"({"id":0,"code":"protocol","msg":"unexpected tag"})"},
      {errors::reserved_for_v2(bytes_of(R"({"id":9,"op":"stats"})")),
       R"({"id":9,"code":"unimplemented","msg":"reserved for v2"})"},
      {errors::reserved_for_v2(bytes_of("x")), R"({"id":0,"code":"unimplemented","msg":"reserved for v2"})"},
      {errors::reserved_for_v2(bytes_of(R"({"id":9})")), R"({"id":0,"code":"unimplemented","msg":"reserved for v2"})"},
      {errors::pairing_unsupported(bytes_of(R"({"id":3,"op":"beginPair"})")),
       R"({"id":3,"code":"unsupported","msg":"pairing is not supported on the local Windows daemon"})"},
      {errors::bad_body("Spawn"), R"({"id":0,"code":"protocol","msg":"bad Spawn"})"},
      {errors::bad_body("PushFile"), R"({"id":0,"code":"protocol","msg":"bad PushFile"})"},
      {errors::bad_uuid(4), R"({"id":4,"code":"protocol","msg":"bad uuid"})"},
      {errors::unknown_uuid(4), R"({"id":4,"code":"nosession","msg":"unknown uuid"})"},
      {errors::spawn_failed(4, "No such file or directory (os error 2)"),
       R"x({"id":4,"code":"io","msg":"No such file or directory (os error 2)"})x"},
      {errors::chunk_exceeds_max_chunk(4), R"({"id":4,"code":"protocol","msg":"chunk exceeds MAX_CHUNK"})"},
      {errors::file_failure(FileFailure::list_directory, 1, "d"), R"({"id":1,"code":"io","msg":"cannot list directory: d"})"},
      {errors::file_failure(FileFailure::stat_path, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot stat path: d"})"},
      {errors::file_failure(FileFailure::create_dir, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot create dir: d"})"},
      {errors::file_failure(FileFailure::delete_path, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot delete: d"})"},
      {errors::file_failure(FileFailure::rename, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot rename: d"})"},
      {errors::file_failure(FileFailure::copy, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot copy: d"})"},
      {errors::file_failure(FileFailure::open_file, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot open file: d"})"},
      {errors::file_failure(FileFailure::pull_stat_file, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot stat file: d"})"},
      {errors::file_failure(FileFailure::seek_file, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot seek file: d"})"},
      {errors::file_failure(FileFailure::pull_read_file, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot read file: d"})"},
      {errors::file_failure(FileFailure::push_write_file, 1, "d"), R"({"id":1,"code":"fs","msg":"cannot write file: d"})"},
      {errors::file_failure(FileFailure::preview_stat_file, 1, "d"), R"({"id":1,"code":"io","msg":"cannot stat file: d"})"},
      {errors::file_failure(FileFailure::preview_read_file, 1, "d"), R"({"id":1,"code":"io","msg":"cannot read file: d"})"},
      {errors::file_failure(FileFailure::base64_decode, 1, "d"), R"({"id":1,"code":"decode","msg":"base64 decode failed: d"})"},
      {errors::file_failure(FileFailure::temp_write, 1, "d"), R"({"id":1,"code":"io","msg":"temp write failed: d"})"},
      {errors::write_file_failed(4294967295, "d"), R"({"id":4294967295,"code":"io","msg":"cannot write file: d"})"},
      {errors::write_file_failed(4294967296, "d"), R"({"id":0,"code":"io","msg":"cannot write file: d"})"},
      {errors::reply_too_large(6), R"({"id":6,"code":"io","msg":"frame exceeds MAX_FRAME"})"},
      {errors::input_refused("0190a6c2-1111-7000-8000-00000000000a", 1048576),
       R"({"id":0,"code":"io","msg":"input refused for 0190a6c2-1111-7000-8000-00000000000a: 1048576 bytes not )"
       R"(delivered, the program is not reading its input"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::write(c.reply), c.body);
}

// The client tells the daemon's word that input found no room from every
// other error by all of it: id 0, the code and the whole message.
TEST(ErrorVocabulary, AnInputRefusalIsReadBackAndNothingElseReadsAsOne) {
  const std::string uuid = "0190a6c2-1111-7000-8000-00000000000a";
  // The message is the sole carrier of the uuid and the byte count, so both must come back from it
  // unchanged.
  auto read = errors::read_input_refused(errors::input_refused(uuid, 77));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->uuid, uuid);
  EXPECT_EQ(read->bytes, 77u);
  // Kept apart so that the replies below can share the correct ending and differ from a real
  // refusal in one chosen place.
  const std::string tail = " bytes not delivered, the program is not reading its input";
  // The first six each break one thing: the id, the code, the missing count, a count with a stray
  // letter, a uuid one character short, and the missing ending. For "7x" a lenient number reader
  // would stop at 7 and accept it, so the digits have to reach right up to the ending.
  const ErrorReply others[] = {
      {1, "io", "input refused for " + uuid + ": 77" + tail},
      {0, "protocol", "input refused for " + uuid + ": 77" + tail},
      {0, "io", "input refused for " + uuid + ": " + tail},
      {0, "io", "input refused for " + uuid + ": 7x" + tail},
      {0, "io", "input refused for " + uuid.substr(1) + ": 77" + tail},
      {0, "io", "input refused for " + uuid + ": 77"},
      {0, "io", "unexpected tag"},
  };
  for (const auto& other : others) EXPECT_FALSE(errors::read_input_refused(other)) << other.code << " " << other.msg;
}

}  // namespace
}  // namespace quarn::protocol
