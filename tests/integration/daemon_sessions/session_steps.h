#pragma once
// Steps the session tests share: start a daemon and greet it, spawn, type,
// and read a session's output until some text shows.

#include <gtest/gtest.h>

#include <string>

#include "protocol/handshake.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"
#include "support/daemon_harness.h"

namespace quarn::test {

using protocol::FrameTag;

inline constexpr const char* kUuidA = "0190a6c2-1111-7000-8000-00000000000a";
inline constexpr const char* kUuidB = "0190a6c2-2222-7000-8000-00000000000b";

inline std::string uuid_bytes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    ++i;
  }
  return out;
}

inline std::optional<protocol::HelloOk> greet(Client& c) {
  if (!c.send_json(FrameTag::Hello, protocol::Hello{1, "hello", 1, 4242})) return std::nullopt;
  return c.expect_json<protocol::HelloOk>(FrameTag::HelloOk);
}

inline protocol::Spawn spawn_request(std::uint32_t id, const std::string& uuid,
                                     const std::string& shell = "/bin/sh") {
  protocol::Spawn s;
  s.id = id;
  s.uuid = uuid;
  s.kind = "term";
  s.cols = 80;
  s.rows = 24;
  s.shell = shell;
  return s;
}

inline void type(Client& c, const std::string& uuid, const std::string& text) {
  c.send(FrameTag::Input, uuid_bytes(uuid) + text);
}

// What a client has seen of sessions: their output and every other frame.
struct Seen {
  std::string output;  // PtyOutput data of the watched session, in order
  std::vector<protocol::Frame> others;
  int exited = 0;
  std::optional<std::int32_t> exit_code;
};

// Reads frames, sorting them into `seen`, until `done(seen)` holds; false
// when the time ran out or the stream ended first.
template <class Done>
bool read_while_not(Client& c, const std::string& uuid, Seen& seen, Done done,
                    std::chrono::milliseconds timeout = 5000ms) {
  auto head = uuid_bytes(uuid);
  auto deadline = Clock::now() + timeout;
  while (!done(seen)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    auto f = c.next(left);
    if (!f) return false;
    if (f->tag == FrameTag::PtyOutput && as_string(f->payload).substr(0, 16) == head) {
      seen.output += as_string(f->payload).substr(16);
      continue;
    }
    if (f->tag == FrameTag::Exited) {
      ++seen.exited;
      auto e = protocol::decode_json<protocol::Exited>(f->payload);
      if (e.ok()) seen.exit_code = e->code;
    }
    seen.others.push_back(std::move(*f));
  }
  return true;
}

inline bool read_until_output(Client& c, const std::string& uuid, const std::string& text, Seen& seen,
                              std::chrono::milliseconds timeout = 5000ms) {
  // Only the part not searched before (and a text's length back) is searched,
  // so reading megabytes stays linear.
  std::size_t from = 0;
  return read_while_not(
      c, uuid, seen,
      [&](const Seen& s) {
        std::size_t start = from > text.size() ? from - text.size() : 0;
        from = s.output.size();
        return s.output.find(text, start) != std::string::npos;
      },
      timeout);
}

// Reads until an Exited arrives, then a little longer to catch a second one.
inline bool read_until_exited(Client& c, const std::string& uuid, Seen& seen,
                              std::chrono::milliseconds timeout = 10000ms) {
  bool got = read_while_not(c, uuid, seen, [](const Seen& s) { return s.exited > 0; }, timeout);
  read_while_not(c, uuid, seen, [](const Seen&) { return false; }, 300ms);
  return got;
}

// The other frames of one tag, decoded.
template <class Record>
std::vector<Record> frames_of(const Seen& seen, FrameTag tag) {
  std::vector<Record> out;
  for (const auto& f : seen.others) {
    if (f.tag != tag) continue;
    auto r = protocol::decode_json<Record>(f.payload);
    if (r.ok()) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace quarn::test
