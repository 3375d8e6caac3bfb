#include "app/window/shell_bridge.h"

#include <map>

#include "app/command_table.h"
#include "json/json.h"

namespace quarn::app {
namespace {

class ShellEvents final : public client::EventSink {
 public:
  explicit ShellEvents(shell::Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, std::string payload) override {
    auto value = json::read<json::Value>(payload);
    if (value) shell_.emit(event, *value);
  }

 private:
  shell::Shell& shell_;
};

// Output of one terminal to the channel the page handed over with its spawn.
class ShellChannel final : public client::ByteChannel {
 public:
  explicit ShellChannel(shell::Channel channel) : channel_(channel) {}
  // Refused at the page outbox's bound: the sender learns it, so a daemon
  // session pauses and an in-process terminal waits, and nothing is lost.
  bool send(std::span<const std::uint8_t> bytes) override {
    return channel_.send_bytes({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }
  bool has_room(std::size_t n) const override { return channel_.has_room(n); }
  bool wait_for_room(std::size_t n, std::chrono::milliseconds patience) override {
    return channel_.wait_for_room(n, patience);
  }
  void send_json(std::string json_text) override {
    if (auto value = json::read<json::Value>(json_text)) channel_.send_json(*value);
  }

 private:
  shell::Channel channel_;
};

CommandCall call_of(const shell::CommandRequest& request) {
  CommandCall call;
  call.name = request.name;
  if (request.raw) {
    call.args.reset();
    call.body = request.body;
    for (const auto& [name, value] : request.headers) call.headers.emplace(name, value);
    return call;
  }
  // The page's object keeps every member; unknown keys are ignored later.
  auto args = json::read<json::SortedValue>(json::write(request.args));
  if (args) call.args = std::move(*args);
  return call;
}

shell::CommandRequest request_of(const CommandCall& call) {
  shell::CommandRequest request;
  request.name = call.name;
  if (!call.args) {
    request.raw = true;
    request.body = call.body;
    for (const auto& [name, value] : call.headers) request.headers.emplace(name, value);
    return request;
  }
  auto args = json::read<json::Value>(json::write(*call.args));
  if (args) request.args = std::move(*args);
  return request;
}

void answer(const shell::Responder& responder, CommandAnswer a) {
  switch (a.kind) {
    case CommandAnswer::Kind::error: return responder.error(std::move(a.text));
    case CommandAnswer::Kind::bytes: return responder.bytes(std::move(a.text));
    case CommandAnswer::Kind::json: {
      auto value = json::read<json::Value>(a.text);
      if (!value) return responder.error(std::move(value).error());
      return responder.ok(std::move(*value));
    }
  }
}

CommandAnswer answer_of_shell(const shell::CommandAnswer& a) {
  switch (a.kind) {
    case shell::CommandAnswer::Kind::error: return CommandAnswer::error(a.text);
    case shell::CommandAnswer::Kind::bytes: return CommandAnswer::bytes(a.text);
    case shell::CommandAnswer::Kind::json: break;
  }
  return CommandAnswer::json_text(json::write(a.value));
}

}  // namespace

client::EventSinkPtr shell_events(shell::Shell& shell) { return std::make_shared<ShellEvents>(shell); }

void register_commands(shell::Shell& shell, Dispatcher& dispatcher) {
  // The shell's own bodies of the commands it already serves (the panes).
  auto own = std::make_shared<std::map<std::string, shell::CommandHandler, std::less<>>>();
  for (const auto& row : command_rows())
    if (const shell::CommandHandler* handler = shell.commands().find(row.name))
      own->emplace(std::string(row.name), *handler);
  dispatcher.env().open_channel = [&shell](ChannelRef ref) -> client::ByteChannelPtr {
    return std::make_shared<ShellChannel>(shell.channel(ref.id));
  };
  dispatcher.env().shell_body = [&shell, own](const CommandCall& call, AnswerSink sink) {
    auto found = own->find(call.name);
    if (found == own->end()) return sink(CommandAnswer::error(call.name + " is not available in this build"));
    shell::CommandHandler handler = found->second;
    shell::CommandRequest request = request_of(call);
    // Always through the main loop, so panes see calls in the order sent.
    shell.run_on_main([handler, request = std::move(request), sink = std::move(sink)] {
      handler(request, shell::Responder([sink](shell::CommandAnswer a) { sink(answer_of_shell(a)); }));
    });
  };
  for (const auto& row : command_rows()) {
    shell.commands().add(std::string(row.name), [&dispatcher](const shell::CommandRequest& request,
                                                              shell::Responder responder) {
      dispatcher.invoke(call_of(request), [responder](CommandAnswer a) { answer(responder, std::move(a)); });
    });
  }
}

}  // namespace quarn::app
