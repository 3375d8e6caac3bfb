// The app and event plugins: the identity, and which events the page listens
// for (a close request goes to the page only while it listens).

#include "shell/shell_core.h"

namespace quarn::shell {

void register_app_plugins(ShellCore& core) {
  const AppIdentity& id = core.context.identity;
  core.commands.add("plugin:app|version", [&id](const CommandRequest&, Responder r) { r.ok(id.version); });
  core.commands.add("plugin:app|name", [&id](const CommandRequest&, Responder r) { r.ok(id.product); });
  core.commands.add("plugin:app|identifier", [&id](const CommandRequest&, Responder r) { r.ok(id.identifier); });
  core.commands.add("plugin:app|supports_multiple_windows",
                    [](const CommandRequest&, Responder r) { r.ok(false); });

  core.commands.add("plugin:event|listen", [&core](const CommandRequest& req, Responder r) {
    auto event = arg_string(req.args, "event");
    if (!event.ok()) return r.error(event.error());
    core.listened.insert(*event);
    r.ok();
  });
  core.commands.add("plugin:event|unlisten", [&core](const CommandRequest& req, Responder r) {
    auto event = arg_string(req.args, "event");
    if (!event.ok()) return r.error(event.error());
    if (auto it = core.listened.find(*event); it != core.listened.end()) core.listened.erase(it);
    r.ok();
  });
  // The page's own events come back to it, in order with the native ones.
  auto emit = [&core](const CommandRequest& req, Responder r) {
    auto event = arg_string(req.args, "event");
    if (!event.ok()) return r.error(event.error());
    const json::Value* payload = req.args.find("payload");
    core.outbox->emit(*event, payload ? *payload : json::Value(nullptr));
    r.ok();
  };
  core.commands.add("plugin:event|emit", emit);
  core.commands.add("plugin:event|emit_to", emit);
}

}  // namespace quarn::shell
