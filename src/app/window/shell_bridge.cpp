#include "app/window/shell_bridge.h"

#include <map>

#include "app/page_command_table.h"
#include "app/service_commands.h"
#include "json/json.h"
#include "json/sorted_value.h"

namespace quarn::app {
namespace {

// Events of the node client, sent from its reader threads, which may
// outlive the window: the page's sender keeps what they send to.
class ShellEvents final : public client::EventSink {
 public:
  explicit ShellEvents(shell::PageSender page) : page_(std::move(page)) {}
  void emit(std::string_view event, std::string payload) override {
    auto value = json::read<json::Value>(payload);
    if (value) page_.emit(event, *value);
  }

 private:
  shell::PageSender page_;
};

// Output of one terminal to the channel the page handed over with its spawn.
class ShellChannel final : public client::ByteChannel {
 public:
  explicit ShellChannel(shell::Channel channel) : channel_(std::move(channel)) {}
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

// The page's arguments as the shell read them, taken over in memory: the
// body is read once, in the shell.
CommandCall call_of(const shell::CommandRequest& request) {
  CommandCall call;
  call.name = request.name;
  for (const auto& [name, value] : request.headers) call.headers.emplace(name, value);
  if (request.raw) {
    call.args.reset();
    call.body = request.body;
    return call;
  }
  call.args = json::sorted_of(request.args);
  return call;
}

// A body's JSON is written once, by the body, and goes to the page as it is.
void answer(const shell::Responder& responder, CommandAnswer a) {
  switch (a.kind) {
    case CommandAnswer::Kind::error: return responder.error(std::move(a.text));
    case CommandAnswer::Kind::bytes: return responder.bytes(std::move(a.text));
    case CommandAnswer::Kind::json: return responder.json_text(std::move(a.text));
  }
}

CommandAnswer answer_of_shell(const shell::CommandAnswer& a) {
  switch (a.kind) {
    case shell::CommandAnswer::Kind::error: return CommandAnswer::error(a.text);
    case shell::CommandAnswer::Kind::bytes: return CommandAnswer::bytes(a.text);
    case shell::CommandAnswer::Kind::json_text: return CommandAnswer::json_text(a.text);
    case shell::CommandAnswer::Kind::json: break;
  }
  return CommandAnswer::json_text(json::write(a.value));
}

shell::WebViewCall shell_call_of(const WebViewCall& c) {
  return {c.name, c.label, c.url, c.x, c.y, c.width, c.height, c.visible};
}

}  // namespace

client::EventSinkPtr shell_events(shell::Shell& shell) { return std::make_shared<ShellEvents>(shell.page()); }

void register_commands(shell::Shell& shell, Dispatcher& dispatcher) {
  dispatcher.env().open_channel = [page = shell.page()](ChannelRef ref) -> client::ByteChannelPtr {
    return std::make_shared<ShellChannel>(page.channel(ref.id));
  };
  // The web panes are the shell's own: the arguments decoded here go to it
  // as they are.
  dispatcher.env().shell_body = [views = shell.web_views()](const WebViewCall& call, AnswerSink sink) {
    views.run(shell_call_of(call),
              shell::Responder([sink = std::move(sink)](shell::CommandAnswer a) { sink(answer_of_shell(a)); }));
  };
  for (const auto& row : command_rows()) {
    shell.commands().add(std::string(row.name), [&dispatcher](const shell::CommandRequest& request,
                                                              shell::Responder responder) {
      dispatcher.invoke(call_of(request), [responder](CommandAnswer a) { answer(responder, std::move(a)); });
    });
  }
}

}  // namespace quarn::app
