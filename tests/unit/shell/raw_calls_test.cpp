// A raw call's message as the page extension sends it is read back whole;
// anything else it might carry is refused with what is wrong.

#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "shell/g_owned.h"
#include "shell/raw_calls.h"

namespace quarn::shell {
namespace {

// "Path" is capitalised on purpose, so that the expected text can show header names coming back in
// lower case.
constexpr const char* kCall = R"({"cmd":"fs_push_file","headers":{"Path":"%2Fa","offset":"0"}})";

GRef<WebKitUserMessage> inline_message(const char* text, const std::string& bytes) {
  GBytes* held = g_bytes_new(bytes.data(), bytes.size());
  GVariant* params = g_variant_new("(s@ay)", text, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, held, TRUE));
  // The variant holds its own reference to the bytes, so this one can go. The "@ay" above then
  // hands the floating variant over to the tuple, which leaves nothing else here to release.
  g_bytes_unref(held);
  return GRef<WebKitUserMessage>::adopt(g_object_ref_sink(webkit_user_message_new("quarn-raw-call", params)));
}

// A message whose bytes are in `fd`, said to be `size` long.
GRef<WebKitUserMessage> file_message(const char* text, int fd, guint64 size) {
  // The list takes ownership of the descriptor, so callers must not close or reuse it after this
  // call. The message keeps its own reference to the list, which is why the local one is dropped
  // below.
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
  auto* m = webkit_user_message_new_with_fd_list("quarn-raw-call", g_variant_new("(st)", text, size), fds);
  g_object_unref(fds);
  // A new message starts with a floating reference; sinking it gives the one real reference that
  // the GRef adopts and later releases.
  return GRef<WebKitUserMessage>::adopt(g_object_ref_sink(m));
}

int memory_file(const std::string& bytes) {
  // Writing leaves the file offset at the end of the data, and the descriptor is passed on that
  // way. A reader that began at the current offset would find nothing.
  int fd = memfd_create("raw-call-test", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

std::string described(const Result<RawCall>& call) {
  // The prefix makes an unexpected refusal show its reason in the failed comparison.
  if (!call.ok()) return "refused: " + call.error();
  std::string out = call->name;
  for (const auto& [k, v] : call->headers) out += " " + k + "=" + v;
  return out + " [" + std::to_string(call->body.size()) + "] " + call->body.substr(0, 8);
}

TEST(RawCalls, AMessageIsReadWithItsHeadersAndItsBytesFromAFileOrInline) {
  std::string bytes(300000, 'b');
  bytes.replace(0, 6, "chunk!");
  // Headers come out sorted by their lower-case names, so offset precedes path although the call
  // gives Path first. The value %2Fa stays encoded, and the last part is the first eight of the
  // 300000 bytes.
  const std::string want = "fs_push_file offset=0 path=%2Fa [300000] chunk!bb";
  EXPECT_EQ(described(read_raw_call(inline_message(kCall, bytes).get())), want);
  EXPECT_EQ(described(read_raw_call(file_message(kCall, memory_file(bytes), bytes.size()).get())), want);
  // A file may hold more than the call says; only what it says is read.
  EXPECT_EQ(described(read_raw_call(file_message(kCall, memory_file(bytes + "more"), bytes.size()).get())), want);
  // An empty body and absent headers are both accepted; the text ends in a space because the
  // body's prefix is empty.
  EXPECT_EQ(described(read_raw_call(file_message(R"({"cmd":"x"})", memory_file(""), 0).get())), "x [0] ");
}

TEST(RawCalls, WhatIsNotARawCallIsRefusedWithWhatIsWrong) {
  // The pipe holds exactly the three bytes its message will claim, so a short count cannot be the
  // reason for its refusal. With the writing end closed, a reader would meet the end of the data
  // instead of waiting.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(write(pipe_ends[1], "abc", 3), 3);
  close(pipe_ends[1]);
  struct Case {
    GRef<WebKitUserMessage> message;
    std::string refusal;
  };
  const Case cases[] = {
      {GRef<WebKitUserMessage>::adopt(g_object_ref_sink(webkit_user_message_new("quarn-raw-call", nullptr))),
       "invalid raw call: not (text, bytes)"},
      {GRef<WebKitUserMessage>::adopt(
           g_object_ref_sink(webkit_user_message_new("quarn-raw-call", g_variant_new("(ss)", kCall, "bytes")))),
       "invalid raw call: not (text, bytes)"},
      {inline_message("not json", "x"), "invalid raw call: "},
      {inline_message(R"({"headers":{}})", "x"), "invalid raw call: no command name"},
      {inline_message(R"({"cmd":"x","headers":[]})", "x"), "invalid raw call: its headers are no object"},
      {inline_message(R"({"cmd":"x","headers":{"rid":7}})", "x"), "invalid raw call: header rid is no text"},
      // A file shorter than the call says, one that is no regular file, and none at all.
      {file_message(kCall, memory_file("short"), 6), "invalid raw call: its file does not hold its bytes"},
      {file_message(kCall, pipe_ends[0], 3), "invalid raw call: its file does not hold its bytes"},
      {GRef<WebKitUserMessage>::adopt(
           g_object_ref_sink(webkit_user_message_new("quarn-raw-call", g_variant_new("(st)", kCall, guint64{3})))),
       "invalid raw call: no file of bytes"},
  };
  for (const Case& c : cases) {
    auto call = read_raw_call(c.message.get());
    ASSERT_FALSE(call.ok()) << c.refusal;
    // Only the start is compared, because the "not json" case lists just the fixed prefix and
    // leaves the detail after it open.
    EXPECT_EQ(call.error().substr(0, c.refusal.size()), c.refusal);
  }
}

}  // namespace
}  // namespace quarn::shell
