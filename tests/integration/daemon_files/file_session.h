#pragma once
// A daemon of its own with one greeted connection, and the request steps of
// the file tests: send a body under a tag, read the one answer.

#include <gtest/gtest.h>

#include <string>

#include "protocol/error_reply.h"
#include "protocol/file_replies.h"
#include "protocol/file_requests.h"
#include "protocol/handshake.h"
#include "support/daemon_harness.h"
#include "support/read_text.h"

namespace quarn::test {

using protocol::FrameTag;

class FileSession {
 public:
  // `work` holds the files of the test; the daemon's TMPDIR is work/tmp.
  FileSession() : daemon_({{"TMPDIR", (work_.path() / "tmp").string()}}) {
    std::filesystem::create_directory(work_.path() / "tmp");
    started_ = daemon_.start();
    if (!started_) return;
    client_ = std::make_unique<Client>(daemon_.socket_path());
    greeted_ = client_->connected() && client_->send_json(FrameTag::Hello, protocol::Hello{1, "hello", 1, 4242}) &&
               client_->expect_json<protocol::HelloOk>(FrameTag::HelloOk).has_value();
  }

  bool ready() const { return started_ && greeted_; }
  Daemon& daemon() { return daemon_; }
  Client& client() { return *client_; }
  const TempDir& work() const { return work_; }
  std::string path(const std::string& name) const { return work_ / name; }

  // The one frame that answers a request sent with this tag and body.
  std::optional<protocol::Frame> call(FrameTag tag, std::string_view body) {
    if (!client_->send(tag, body)) return std::nullopt;
    return client_->next(10000ms);
  }
  template <class Request>
  std::optional<protocol::Frame> call(const Request& request) {
    return call(Request::frame_tag, json::write(request));
  }

 private:
  TempDir work_{"quarn-files"};
  Daemon daemon_;
  std::unique_ptr<Client> client_;
  bool started_ = false, greeted_ = false;
};

inline void make_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The frame as text "<tag>:<payload>", so a mismatch shows both at once.
inline std::string shown(const std::optional<protocol::Frame>& frame) {
  if (!frame) return "(no answer)";
  return std::to_string(static_cast<int>(frame->tag)) + ":" + as_string(frame->payload);
}

inline std::string error_frame(std::uint32_t id, const std::string& code, const std::string& msg) {
  return std::to_string(static_cast<int>(FrameTag::Error)) + ":" +
         json::write(protocol::ErrorReply{id, code, msg});
}

// Text as a JSON string, quotes and escapes included, to splice into a body.
inline std::string json_string(const std::string& text) { return json::write(text); }

// The body of a request that names one path (and any further members).
inline std::string path_body(std::uint32_t id, const std::string& path, const std::string& more = "") {
  return "{\"id\":" + std::to_string(id) + ",\"path\":" + json_string(path) + more + "}";
}

// The body of a request from one path to another (copy, move).
inline std::string pair_body(std::uint32_t id, const std::string& src, const std::string& dst) {
  return "{\"id\":" + std::to_string(id) + ",\"src\":" + json_string(src) + ",\"dst\":" + json_string(dst) + "}";
}

template <class Reply>
std::string reply_frame(const Reply& reply) {
  return std::to_string(static_cast<int>(Reply::frame_tag)) + ":" + json::write(reply);
}

}  // namespace quarn::test
