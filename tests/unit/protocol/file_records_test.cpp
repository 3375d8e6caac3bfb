/*
 * Pins the JSON form of the file requests and replies. Reading cases pair an input with either the
 * text the record writes back or the error it must give; writing cases start from a filled record.
 * Records read from an object with keys in any order or from an array in field order, and are
 * written as an object in field order. In the errors built with at, the second argument is the
 * input cut off where the reader stops, so the place of a fault is pinned along with its wording.
 */
#include <gtest/gtest.h>

#include "protocol/file_replies.h"
#include "protocol/file_requests.h"
#include "protocol/id_only.h"
#include "unit/protocol/record_cases.h"

namespace quarn::protocol {
namespace {

using testing::at;
using testing::expect_reads;
using testing::expect_writes;

// Every record names itself and its field count in array-form errors.
template <class Record>
std::string empty_array_error() {
  // An empty array is too short for each of these records, so the error must state the record's
  // name and field count. Should one be accepted, the word "read" comes back and fails the
  // comparison.
  auto got = json::read<Record>("[]");
  return got.ok() ? "read" : got.error();
}

TEST(FileRecords, ArrayFormMessagesNameEachRecordAndItsFieldCount) {
  struct Case {
    std::string got;
    std::string name_and_count;
  };
  // The counts include the id and any optional key, so ListDirReply has 4 with its parent. The
  // wording says "element" for one and "elements" for more. A field added to a record changes its
  // line here.
  const Case cases[] = {
      {empty_array_error<ListDir>(), "struct ListDir with 2 elements"},
      {empty_array_error<StatPath>(), "struct StatPath with 2 elements"},
      {empty_array_error<MkdirPath>(), "struct MkdirPath with 2 elements"},
      {empty_array_error<RemovePath>(), "struct RemovePath with 2 elements"},
      {empty_array_error<MovePath>(), "struct MovePath with 3 elements"},
      {empty_array_error<CopyPath>(), "struct CopyPath with 3 elements"},
      {empty_array_error<PullFile>(), "struct PullFile with 4 elements"},
      {empty_array_error<WriteFile>(), "struct WriteFile with 3 elements"},
      {empty_array_error<CurrentDir>(), "struct CurrentDir with 1 element"},
      {empty_array_error<PreviewFile>(), "struct PreviewFile with 3 elements"},
      {empty_array_error<WriteTempFile>(), "struct WriteTempFile with 3 elements"},
      {empty_array_error<FsEntryInfo>(), "struct FsEntryInfo with 4 elements"},
      {empty_array_error<ListDirReply>(), "struct ListDirReply with 4 elements"},
      {empty_array_error<StatPathReply>(), "struct StatPathReply with 2 elements"},
      {empty_array_error<PreviewFileReply>(), "struct PreviewFileReply with 5 elements"},
      {empty_array_error<CurrentDirReply>(), "struct CurrentDirReply with 2 elements"},
      {empty_array_error<WriteTempFileReply>(), "struct WriteTempFileReply with 2 elements"},
      {empty_array_error<WriteFileReply>(), "struct WriteFileReply with 1 element"},
      {empty_array_error<MovePathReply>(), "struct MovePathReply with 1 element"},
      {empty_array_error<RemovePathReply>(), "struct RemovePathReply with 1 element"},
      {empty_array_error<PushFileReply>(), "struct PushFileReply with 1 element"},
      {empty_array_error<MkdirPathReply>(), "struct MkdirPathReply with 1 element"},
      {empty_array_error<CopyPathReply>(), "struct CopyPathReply with 1 element"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, at("invalid length 0, expected " + c.name_and_count, "[]"));
}

TEST(FileRequests, EveryKeyIsRequiredInAnyOrder) {
  // The same record is given with its keys swapped and as an array, and both write back
  // identically. An empty path is accepted at this level, and an array that is one element short
  // is not.
  expect_reads<ListDir>({
      {R"({"path":"/home","id":1})", R"({"id":1,"path":"/home"})"},
      {R"([1,"/home"])", R"({"id":1,"path":"/home"})"},
      {R"({"id":1,"path":""})", R"({"id":1,"path":""})"},
      {"[1]", at("invalid length 1, expected struct ListDir with 2 elements", "[1]")},
  });
  // A key the record does not know is skipped with its whole nested value and is not written back.
  expect_reads<StatPath>({{R"({"id":1,"path":"/","more":[1,{"a":null}]})", R"({"id":1,"path":"/"})"}});
  // A missing key can be known only once the object closes, so the error stands at the end of the
  // body.
  expect_reads<RemovePath>({{R"({"id":1})", at("missing field `path`", R"({"id":1})")}});
  // A repeated key is refused as soon as its name is read, before its second value, so neither
  // value wins silently.
  expect_reads<MovePath>({
      {R"({"id":1,"src":"a","dst":"b"})", R"({"id":1,"src":"a","dst":"b"})"},
      {R"({"id":1,"src":"a","src":"b","dst":"c"})", at("duplicate field `src`", R"({"id":1,"src":"a","src")")},
  });
  // The offset takes the full unsigned 64-bit range and len the 32-bit one. One above 4294967295
  // is refused and not wrapped to 0, and -1 is refused and not turned into a huge offset.
  expect_reads<PullFile>({
      {R"({"id":1,"path":"f","offset":18446744073709551615,"len":4294967295})",
       R"({"id":1,"path":"f","offset":18446744073709551615,"len":4294967295})"},
      {R"({"id":1,"path":"f","offset":0,"len":4294967296})",
       at("invalid value: integer `4294967296`, expected u32", R"({"id":1,"path":"f","offset":0,"len":4294967296)")},
      {R"({"id":1,"path":"f","offset":-1,"len":1})",
       at("invalid value: integer `-1`, expected u64", R"({"id":1,"path":"f","offset":-1)")},
  });
  // The id of this record is wider than 32 bits: 4294967296 is read and written back whole. Null
  // does not stand for empty contents.
  expect_reads<WriteFile>({
      {R"({"id":4294967296,"path":"f","contents":"a\nb"})", R"({"id":4294967296,"path":"f","contents":"a\nb"})"},
      {R"({"id":1,"path":"f","contents":null})",
       at("invalid type: null, expected a string", R"({"id":1,"path":"f","contents":null)")},
  });
  // Zero is a valid limit. 1e3 is a whole number by value, but its spelling makes it a floating
  // point number, so it is refused and shown as 1000.0.
  expect_reads<PreviewFile>({
      {R"({"id":1,"path":"f","maxBytes":0})", R"({"id":1,"path":"f","maxBytes":0})"},
      {R"({"id":1,"path":"f"})", at("missing field `maxBytes`", R"({"id":1,"path":"f"})")},
      {R"({"id":1,"path":"f","maxBytes":1.5})",
       at("invalid type: floating point `1.5`, expected u64", R"({"id":1,"path":"f","maxBytes":1.5)")},
      {R"({"id":1,"path":"f","maxBytes":1e3})",
       at("invalid type: floating point `1000.0`, expected u64", R"({"id":1,"path":"f","maxBytes":1e3)")},
  });
  expect_reads<CurrentDir>({
      {R"({"id":3})", R"({"id":3})"},
      {"{}", at("missing field `id`", "{}")},
  });
  // Both values are read as plain strings. A successful read therefore does not show that dataB64
  // decodes or that ext is a bare extension; code that uses them has to find that out.
  expect_reads<WriteTempFile>({
      {R"({"id":1,"dataB64":"not base64!","ext":"../x"})", R"({"id":1,"dataB64":"not base64!","ext":"../x"})"},
      {R"({"id":1,"dataB64":"AA=="})", at("missing field `ext`", R"({"id":1,"dataB64":"AA=="})")},
  });
}

TEST(FileRequests, RecordsOfOneShapeWriteIdenticalBodies) {
  // The body does not say which request it is. These four records write the same bytes, so the
  // receiver must choose the record by the frame's tag.
  const std::string body = R"({"id":4,"path":"/tmp/a b"})";
  expect_writes(ListDir{4, "/tmp/a b"}, body);
  expect_writes(StatPath{4, "/tmp/a b"}, body);
  expect_writes(MkdirPath{4, "/tmp/a b"}, body);
  expect_writes(RemovePath{4, "/tmp/a b"}, body);
  expect_writes(MovePath{2, "a", "b"}, R"({"id":2,"src":"a","dst":"b"})");
  expect_writes(CopyPath{2, "a", "b"}, R"({"id":2,"src":"a","dst":"b"})");
  expect_writes(PullFile{1, "f", 262144, 262144}, R"({"id":1,"path":"f","offset":262144,"len":262144})");
  expect_writes(WriteFile{4294967296, "f", "x"}, R"({"id":4294967296,"path":"f","contents":"x"})");
  expect_writes(CurrentDir{9}, R"({"id":9})");
  expect_writes(PreviewFile{1, "f", 65536}, R"({"id":1,"path":"f","maxBytes":65536})");
  expect_writes(WriteTempFile{1, "iVBORw0KGgo=", "png"}, R"({"id":1,"dataB64":"iVBORw0KGgo=","ext":"png"})");
  // With equal bodies, equal tags would make a listing and a stat impossible to tell apart.
  EXPECT_NE(ListDir::frame_tag, StatPath::frame_tag);
}

TEST(FileReplies, ParentIsTheOnlyOptionalKey) {
  const std::string entry = R"({"name":"a","path":"/a","isDir":false,"size":3})";
  // A parent left out and a parent of null read the same, and null is written for both. The array
  // form has no names to skip by, so there the null must be given: three elements are refused.
  // Entries must be a list, and null does not count as an empty one. A fault inside an entry stops
  // the reading at that entry.
  expect_reads<ListDirReply>({
      {R"({"id":1,"path":"/","entries":[]})", R"({"id":1,"path":"/","parent":null,"entries":[]})"},
      {R"({"id":1,"path":"/","parent":null,"entries":[]})", R"({"id":1,"path":"/","parent":null,"entries":[]})"},
      {R"({"id":1,"path":"/x","parent":"/","entries":[)" + entry + "]}",
       R"({"id":1,"path":"/x","parent":"/","entries":[)" + entry + "]}"},
      {R"([1,"/",null,[]])", R"({"id":1,"path":"/","parent":null,"entries":[]})"},
      {R"([1,"/",null])", at("invalid length 3, expected struct ListDirReply with 4 elements", R"([1,"/",null])")},
      {R"({"id":1,"path":"/"})", at("missing field `entries`", R"({"id":1,"path":"/"})")},
      {R"({"id":1,"path":"/","entries":null})",
       at("invalid type: null, expected a sequence", R"({"id":1,"path":"/","entries":null)")},
      {R"({"id":1,"path":"/","entries":[{"name":"a","path":"/a","size":3}]})",
       at("missing field `isDir`", R"({"id":1,"path":"/","entries":[{"name":"a","path":"/a","size":3})")},
      {R"({"id":1,"path":"/","entries":[{"name":"a","path":"/a","isDir":true,"size":-1}]})",
       at("invalid value: integer `-1`, expected u64", R"({"id":1,"path":"/","entries":[{"name":"a","path":"/a","isDir":true,"size":-1)")},
  });
  // The nested entry is required and keeps its own rules: null is refused, and 1 is not taken for
  // true.
  expect_reads<StatPathReply>({
      {R"({"id":2,"entry":)" + entry + "}", R"({"id":2,"entry":)" + entry + "}"},
      {R"({"id":2,"entry":{"name":"a","path":"/a","isDir":1,"size":3}})",
       at("invalid type: integer `1`, expected a boolean", R"({"id":2,"entry":{"name":"a","path":"/a","isDir":1)")},
      {R"({"id":2,"entry":null})", at("invalid type: null, expected struct FsEntryInfo", R"({"id":2,"entry":null)")},
  });
  const std::string preview = R"({"id":3,"content":"hi","size":2,"tooLarge":false,"binary":false})";
  // The valid preview serves as input and as expected output. The extra mime key is dropped on the
  // way, so its case must give the same text.
  expect_reads<PreviewFileReply>({
      {preview, preview},
      {R"({"id":3,"content":"hi","size":2,"tooLarge":false,"binary":false,"mime":"text/plain"})", preview},
      {R"({"id":3,"content":"hi","size":2,"tooLarge":false})",
       at("missing field `binary`", R"({"id":3,"content":"hi","size":2,"tooLarge":false})")},
      {R"({"id":3,"size":2,"tooLarge":false,"binary":false})",
       at("missing field `content`", R"({"id":3,"size":2,"tooLarge":false,"binary":false})")},
  });
  // The reply keeps the wide id of the request it answers.
  expect_reads<WriteFileReply>({{R"({"id":4294967296})", R"({"id":4294967296})"}});
  expect_reads<CurrentDirReply>({{R"({"id":1})", at("missing field `path`", R"({"id":1})")}});
}

TEST(FileReplies, ABodyWithoutIdRoutesAsZeroButDoesNotDecode) {
  // IdOnly reads just the id and takes 0 when there is none, so such a body can still be routed.
  // The full record below refuses the same body, which keeps a missing id from passing as a real
  // 0.
  expect_reads<IdOnly>({{R"({"path":"/tmp"})", R"({"id":0})"}});
  expect_reads<CurrentDirReply>({{R"({"path":"/tmp"})", at("missing field `id`", R"({"path":"/tmp"})")}});
  // A WriteFileReply with an id beyond 32 bits is valid but cannot be routed.
  expect_reads<IdOnly>({{R"({"id":4294967296})",
                         at("invalid value: integer `4294967296`, expected u32", R"({"id":4294967296)")}});
}

TEST(FileReplies, WritesAndFrontEndForms) {
  expect_writes(MovePathReply{5}, R"({"id":5})");
  expect_writes(RemovePathReply{5}, R"({"id":5})");
  expect_writes(PushFileReply{5}, R"({"id":5})");
  expect_writes(MkdirPathReply{5}, R"({"id":5})");
  expect_writes(CopyPathReply{5}, R"({"id":5})");
  expect_writes(WriteFileReply{4294967296}, R"({"id":4294967296})");
  // An empty parent is written as null and not left out, so a reader finds the same keys each
  // time.
  expect_writes(ListDirReply{1, "/", std::nullopt, {}}, R"({"id":1,"path":"/","parent":null,"entries":[]})");
  expect_writes(StatPathReply{2, {"a", "/a", true, 0}},
                R"({"id":2,"entry":{"name":"a","path":"/a","isDir":true,"size":0}})");
  expect_writes(PreviewFileReply{3, "", 9, true, false},
                R"({"id":3,"content":"","size":9,"tooLarge":true,"binary":false})");
  expect_writes(CurrentDirReply{6, "/home/u"}, R"({"id":6,"path":"/home/u"})");

  auto listed = json::read<ListDirReply>(R"({"id":7,"path":"/","entries":[],"extra":{"x":1}})");
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Reading and writing again brings the body to its full form: the unknown key is gone and the
  // absent parent has become null.
  EXPECT_EQ(json::write(*listed), R"({"id":7,"path":"/","parent":null,"entries":[]})");
  // The front end gets the bare path as a JSON string without the id, and quotes inside the path
  // are escaped again.
  EXPECT_EQ(frontend_path_json(CurrentDirReply{6, "/home/\"u\""}), R"("/home/\"u\"")");
  EXPECT_EQ(frontend_path_json(WriteTempFileReply{6, "/tmp/quarn-paste-1-0.png"}), R"("/tmp/quarn-paste-1-0.png")");
  EXPECT_EQ(frontend_id_json(MkdirPathReply{8}), R"({"id":8})");
  // The id is dropped here: a finished write is reported to the front end as null, unlike the
  // mkdir reply above, which keeps its id.
  EXPECT_EQ(frontend_write_file_json(WriteFileReply{8}), "null");
}

}  // namespace
}  // namespace quarn::protocol
