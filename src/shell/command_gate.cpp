/*
 * Settles whether a page's command may run, testing origin, plugin permission and registration in
 * that order, and brings its arguments to a JSON object.
 */
#include "shell/command_gate.h"

#include "json/json.h"
#include "shell/page_permissions.h"
#include "shell/shell_core.h"

namespace quarn::shell {

Admission admit_command(const ShellCore& core, const std::string& name, bool from_app_page) {
  if (!from_app_page) return {nullptr, 403, "Command " + name + " not allowed by ACL"};
  // Permission comes before the lookup, so a refused plugin name gives 403 even when no handler is
  // registered under it.
  if (name.starts_with("plugin:")) {
    if (Status st = check_permission(name, kMainWindowLabel, true); !st.ok()) return {nullptr, 403, st.error()};
  }
  const CommandHandler* handler = core.commands.find(name);
  if (handler == nullptr) return {nullptr, 404, "Command " + name + " not found"};
  return {handler, 0, {}};
}

Result<json::Value> checked_args(const std::string& name, json::Value args) {
  if (args.as_object() == nullptr) return fail("invalid args for command " + name + ": not an object");
  return args;
}

Result<json::Value> command_args(const std::string& name, std::string_view body) {
  // An empty body counts as {}, while a body of [] parses and is then refused by checked_args.
  if (body.empty()) return json::Value(json::Object{});
  auto args = json::read<json::Value>(body);
  if (!args.ok()) return fail("invalid args for command " + name + ": " + args.error());
  return checked_args(name, std::move(*args));
}

}  // namespace quarn::shell
