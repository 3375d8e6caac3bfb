#pragma once
// The main view's message handler's answers still owed to the page: each
// call's reply is held here from its message until its Responder answers,
// is answered once, and is answered with an error when the page goes away
// first. Main thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "shell/commands.h"
#include "shell/g_owned.h"

namespace quarn::shell {

class PageReplies {
 public:
  PageReplies() = default;
  PageReplies(const PageReplies&) = delete;
  PageReplies& operator=(const PageReplies&) = delete;
  ~PageReplies() { fail_all("the page went away"); }

  // Takes a reference to `reply` and to `context`, the script context of
  // its message, in which its answer's value is made; the id names it to
  // answer().
  std::uint64_t hold(WebKitScriptMessageReply* reply, JSCContext* context);
  // Answers call `id` of command `name` and lets its reply go; nothing for a
  // call already answered.
  void answer(std::uint64_t id, const std::string& name, CommandAnswer a);
  // Answers every call still held with `text`.
  void fail_all(std::string_view text);
  std::size_t held() const { return held_.size(); }

 private:
  using Reply = GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
  // The answer's value is made in the message's own context: a script
  // engine of our own beside the web view's on this thread corrupted the
  // process's heap within a minute or two of a terminal's flood (a free
  // the allocator refused as not its own).
  struct Held {
    Reply reply;
    GRef<JSCContext> context;
  };
  std::map<std::uint64_t, Held> held_;
  std::uint64_t next_ = 1;
};

}  // namespace quarn::shell
