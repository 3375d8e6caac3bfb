// The window shell with the test pages and a few test commands: echo (JSON
// and raw), an answer from another thread, bursts of events and a byte
// stream on a channel.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "json/json.h"
#include "platform/thread.h"
#include "shell/app_start.h"
#include "shell/embedded_assets.h"

using namespace quarn;
using namespace quarn::shell;

namespace {

// Byte i of a test stream.
unsigned char pattern(std::uint64_t i) { return static_cast<unsigned char>(i % 251); }

Status register_test_commands(Shell& shell) {
  CommandRegistry& c = shell.commands();
  c.add("test_echo", [](const CommandRequest& req, Responder r) { r.ok(req.args); });
  c.add("test_raw", [](const CommandRequest& req, Responder r) {
    if (!req.raw) return r.error("expected a raw body");
    const std::string* tag = req.header("x-tag");
    r.bytes((tag ? *tag : std::string("?")) + ":" + req.body);
  });
  // Takes a raw body and answers its length: the page-to-shell half of
  // the bridge benchmark.
  c.add("test_sink", [](const CommandRequest& req, Responder r) {
    if (!req.raw) return r.error("expected a raw body");
    r.ok(json::Value(static_cast<std::uint64_t>(req.body.size())));
  });
  // What a raw body held, as JSON: its size, the sum of its bytes, its
  // first and last three, and the x-tag header.
  c.add("test_raw_json", [](const CommandRequest& req, Responder r) {
    if (!req.raw) return r.error("expected a raw body");
    json::Object o;
    const std::string* tag = req.header("x-tag");
    o.insert_or_assign("tag", tag ? *tag : std::string("?"));
    o.insert_or_assign("size", static_cast<std::uint64_t>(req.body.size()));
    std::uint64_t sum = 0;
    for (unsigned char b : req.body) sum += b;
    o.insert_or_assign("sum", sum);
    json::Value::Array head, tail;
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(req.body[i])); };
    for (std::size_t i = 0; i < 3 && i < req.body.size(); ++i) head.emplace_back(byte(i));
    for (std::size_t i = req.body.size() < 3 ? 0 : req.body.size() - 3; i < req.body.size(); ++i) tail.emplace_back(byte(i));
    o.insert_or_assign("head", json::Value(std::move(head)));
    o.insert_or_assign("tail", json::Value(std::move(tail)));
    r.ok(json::Value(std::move(o)));
  });
  c.add("test_fail", [](const CommandRequest& req, Responder r) { r.error("test failure: \u00e9\"<b>"); });
  c.add("test_async", [](const CommandRequest& req, Responder r) {
    auto t = platform::start_thread("quarn-test-async", "test_async", [r, args = req.args] { r.ok(args); });
    if (t.ok()) t->detach();
  });
  // Emits `count` events from `threads` threads; each payload is {t, i}.
  c.add("test_events", [page = shell.page()](const CommandRequest& req, Responder r) {
    auto count = req.args.find("count") ? req.args.find("count")->as_u64().value_or(0) : 0;
    auto threads = req.args.find("threads") ? req.args.find("threads")->as_u64().value_or(1) : 1;
    for (std::uint64_t t = 0; t < threads; ++t) {
      auto th = platform::start_thread("quarn-test-emit", "test_events", [page, t, count] {
        for (std::uint64_t i = 0; i < count; ++i) {
          json::Object p;
          p.insert_or_assign("t", t);
          p.insert_or_assign("i", i);
          page.emit("test:seq", json::Value(std::move(p)));
        }
      });
      if (th.ok()) th->detach();
    }
    r.ok();
  });
  // Streams `bytes` pattern bytes in `chunk`-byte messages on `onData`, then
  // one JSON message {done: true}.
  c.add("test_stream", [page = shell.page()](const CommandRequest& req, Responder r) {
    auto id = req.args.find("onData") ? parse_channel_arg(*req.args.find("onData")) : std::nullopt;
    if (!id) return r.error("invalid type for key onData");
    std::uint64_t total = req.args.find("bytes") ? req.args.find("bytes")->as_u64().value_or(0) : 0;
    std::uint64_t chunk = req.args.find("chunk") ? req.args.find("chunk")->as_u64().value_or(4096) : 4096;
    if (chunk == 0) chunk = 4096;
    Channel ch = page.channel(*id);
    auto th = platform::start_thread("quarn-test-strm", "test_stream", [ch, total, chunk] {
      auto start = std::chrono::steady_clock::now();
      // The pattern repeats every 251 bytes: a chunk is a slice of a longer copy.
      std::string source(chunk + 251, '\0');
      for (std::uint64_t k = 0; k < source.size(); ++k) source[k] = static_cast<char>(pattern(k));
      for (std::uint64_t at = 0; at < total; at += chunk) {
        std::uint64_t n = std::min(chunk, total - at);
        ch.send_bytes(std::string_view(source).substr(at % 251, n));
      }
      json::Object done;
      done.insert_or_assign("done", true);
      done.insert_or_assign(
          "sendMs", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      ch.send_json(json::Value(std::move(done)));
    });
    if (!th.ok()) return r.error(th.error());
    th->detach();
    r.ok();
  });
  // Sends `pieces` messages of `size` pattern bytes on `onData` from the
  // main thread, then {done: true}, all before it answers: the outbox holds
  // every piece before the main loop can drain it, as output that is ready
  // at once.
  c.add("test_burst", [page = shell.page()](const CommandRequest& req, Responder r) {
    auto id = req.args.find("onData") ? parse_channel_arg(*req.args.find("onData")) : std::nullopt;
    if (!id) return r.error("invalid type for key onData");
    std::uint64_t pieces = req.args.find("pieces") ? req.args.find("pieces")->as_u64().value_or(0) : 0;
    std::uint64_t size = req.args.find("size") ? req.args.find("size")->as_u64().value_or(0) : 0;
    constexpr std::uint64_t kMost = 16u << 20;
    if (size == 0 || pieces == 0 || size > kMost || pieces > kMost / size) {
      return r.error("pieces × size must be 1 to 16 MiB");
    }
    Channel ch = page.channel(*id);
    std::string source(size + 251, '\0');
    for (std::uint64_t k = 0; k < source.size(); ++k) source[k] = static_cast<char>(pattern(k));
    for (std::uint64_t p = 0; p < pieces; ++p) ch.send_bytes(std::string_view(source).substr(p * size % 251, size));
    json::Object done;
    done.insert_or_assign("done", true);
    ch.send_json(json::Value(std::move(done)));
    r.ok();
  });
  // The page's benchmark hands its figures here; they go to standard output
  // and the run ends.
  c.add("test_report", [&shell](const CommandRequest& req, Responder r) {
    const json::Value* result = req.args.find("result");
    std::printf("%s\n", json::write(result ? *result : json::Value(nullptr)).c_str());
    std::fflush(stdout);
    r.ok();
    shell.quit(0);
  });
  // No dispatcher of an application decodes the web panes' arguments here.
  add_web_view_commands(shell);
  return {};
}

}  // namespace

// QUARN_TEST_PAGE_URL replaces the page's address and QUARN_TEST_SHOW shows
// the window at once, so a test can close a window whose page never loaded.
int main(int argc, char** argv) {
  AppContext context = generate_context(embedded_assets());
  if (const char* url = std::getenv("QUARN_TEST_PAGE_URL")) context.window.url = url;
  if (std::getenv("QUARN_TEST_SHOW") != nullptr) context.window.visible = true;
  ShellOptions options = shell_options_from_args(argc, argv);
  options.setup = register_test_commands;
  return run_shell(std::move(context), std::move(options));
}
