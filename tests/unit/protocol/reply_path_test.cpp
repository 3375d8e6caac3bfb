/*
 * Follows replies from their encoders, through a sender, into an out queue, and pops them to check
 * tag, text and order. Ordinary replies must arrive as encoded, ones too large for a frame must
 * arrive as error replies, and ones offered to a full or closed queue must vanish without blocking
 * the caller. No writer thread runs here, so the queue holds exactly what the test has sent and
 * not yet popped.
 */
#include "protocol/reply_path.h"

#include <gtest/gtest.h>

#include "unit/protocol/test_streams.h"

namespace quarn::protocol {
namespace {

std::string popped_text(OutQueue& q) {
  auto f = q.pop();
  return f ? std::string(as_text(f->payload())) : "<none>";
}

TEST(ReplyEncoders, EachReplyLeavesUnderItsOwnTag) {
  struct Case {
    Frame frame;
    FrameTag tag;
  };
  // Empty braces make default records, since the loop compares only tags. The path and id encoders
  // serve several reply types, so their rows spell out the type that decides the tag.
  const Case cases[] = {
      {encode_hello_ok_frame({}), FrameTag::HelloOk},
      {encode_spawned_frame({}), FrameTag::Spawned},
      {encode_attached_frame({}), FrameTag::Attached},
      {encode_exited_frame({}), FrameTag::Exited},
      {encode_ack_frame({}), FrameTag::Ack},
      {encode_error_reply_frame({}), FrameTag::Error},
      {encode_list_reply_frame({}), FrameTag::ListReply},
      {encode_writer_changed_frame({}), FrameTag::WriterChanged},
      {encode_path_reply_frame(WriteTempFileReply{}), FrameTag::WriteTempFileReply},
      {encode_path_reply_frame(CurrentDirReply{}), FrameTag::CurrentDirReply},
      {encode_list_dir_reply_frame({}), FrameTag::ListDirReply},
      {encode_preview_file_reply_frame({}), FrameTag::PreviewFileReply},
      {encode_peers_status_reply_frame({}), FrameTag::PeersStatusReply},
      {encode_write_file_reply_frame({}), FrameTag::WriteFileReply},
      {encode_stat_path_reply_frame({}), FrameTag::StatPathReply},
      {encode_id_reply_frame(MovePathReply{}), FrameTag::MovePathReply},
      {encode_id_reply_frame(RemovePathReply{}), FrameTag::RemovePathReply},
      {encode_id_reply_frame(PushFileReply{}), FrameTag::PushFileReply},
      {encode_id_reply_frame(MkdirPathReply{}), FrameTag::MkdirPathReply},
      {encode_id_reply_frame(CopyPathReply{}), FrameTag::CopyPathReply},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame.tag, c.tag) << to_string(c.tag);
  Frame exited = encode_exited_frame(Exited{0, "exited", "u", -1});
  EXPECT_EQ(as_text(exited.payload), R"({"id":0,"op":"exited","uuid":"u","code":-1})");
}

TEST(ReplyPath, QueuesEncodedReplies) {
  auto q = make_out_queue();
  FrameSender sender(q);
  send_ack(sender, 3);
  send_error_reply(sender, errors::proto_mismatch(5));
  send_id_reply(sender, CopyPathReply{8});
  send_pull_data(sender, encode_pull_file_reply(258, true, {}));

  auto ack = q->pop();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->tag(), FrameTag::Ack);
  EXPECT_EQ(as_text(ack->payload()), R"({"id":3,"ok":true})");
  auto err = q->pop();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->tag(), FrameTag::Error);
  EXPECT_EQ(as_text(err->payload()), R"({"id":5,"code":"proto","msg":"proto mismatch"})");
  auto copied = q->pop();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->tag(), FrameTag::CopyPathReply);
  auto pulled = q->pop();
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->tag(), FrameTag::PullFileReply);
  // A pull reply is binary, not JSON: 258 is 0x0102, so the id becomes the big-endian bytes 0, 0,
  // 1, 2. The flag true follows as 1, and the empty data adds nothing.
  EXPECT_EQ(Bytes(pulled->payload().begin(), pulled->payload().end()), (Bytes{0, 0, 1, 2, 1}));
}

// A reply too large for one frame is answered with an error reply carrying
// the request's id, so the writer never has to refuse a frame.
TEST(ReplyPath, OversizedRepliesBecomeErrorReplies) {
  auto q = make_out_queue();
  FrameSender sender(q);

  ListDirReply huge{9, "/big", std::nullopt, {}};
  // The path alone is MAX_PAYLOAD characters, so the JSON around it is certain to push the reply
  // over the limit.
  huge.entries.push_back(FsEntryInfo{"n", std::string(MAX_PAYLOAD, 'p'), false, 1});
  send_list_dir_reply(sender, huge);
  // The id is 2^32, one more than 32 bits can hold, and must come back whole. Its place between
  // two oversized replies also shows that a replaced reply keeps its turn in the queue.
  WriteFileReply fits{4294967296};
  send_write_file_reply(sender, fits);
  // The data alone would just fill a payload; the id and flag in front of it, 5 bytes, take it
  // over.
  send_pull_data(sender, encode_pull_file_reply(77, false, Bytes(MAX_PAYLOAD, 0)));
  // Leaves 64 bytes for the keys, the other values and the punctuation, so this reply comes close
  // to the limit but stays within it.
  PreviewFileReply exact{1, std::string(MAX_PAYLOAD - 64, 'c'), 1, false, false};
  send_preview_file_reply(sender, exact);

  auto first = q->pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tag(), FrameTag::Error);
  EXPECT_EQ(as_text(first->payload()), R"({"id":9,"code":"io","msg":"frame exceeds MAX_FRAME"})");
  EXPECT_EQ(popped_text(*q), R"({"id":4294967296})");
  auto pull = q->pop();
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->tag(), FrameTag::Error);
  EXPECT_EQ(as_text(pull->payload()), R"({"id":77,"code":"io","msg":"frame exceeds MAX_FRAME"})");
  auto preview = q->pop();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->tag(), FrameTag::PreviewFileReply) << "under the limit stays as it is";
  EXPECT_LE(preview->payload().size(), MAX_PAYLOAD);
  MemoryOutput out;
  EXPECT_TRUE(write_out_frame(out, *preview).ok());
}

TEST(ReplyPath, FullOrClosedQueueDropsTheReplyWithoutWaiting) {
  auto q = make_out_queue();
  FrameSender sender(q);
  for (std::size_t i = 0; i < OUT_QUEUE_CAPACITY; ++i) send_ack(sender, static_cast<std::uint32_t>(i));
  send_ack(sender, 5000);  // dropped, returns at once
  EXPECT_EQ(q->size(), OUT_QUEUE_CAPACITY);
  EXPECT_FALSE(send_frame(sender, encode_ack_frame({1, true}), 1));
  // The oldest ack, id 0, is still at the front, so a full queue drops the newcomer rather than
  // what it holds. This pop also frees the one place that the next send takes.
  EXPECT_EQ(popped_text(*q), R"({"id":0,"ok":true})");
  EXPECT_TRUE(send_frame(sender, encode_ack_frame({1, true}), 1)) << "room again";

  q->close();
  send_error_reply(sender, errors::unexpected_tag());
  // The last send filled the queue again, and close keeps queued frames, so the size is still the
  // full capacity.
  EXPECT_EQ(q->size(), OUT_QUEUE_CAPACITY);
}

}  // namespace
}  // namespace quarn::protocol
