#pragma once
// What every path of the page's commands checks before a handler runs, so
// the scheme's POSTs and the main view's message handler refuse alike.

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "shell/commands.h"

namespace quarn::shell {

struct ShellCore;

struct Admission {
  const CommandHandler* handler = nullptr;  // set when admitted
  int status = 0;                           // the scheme's status for a refusal
  std::string refusal;                      // the page's error text
};

// `from_app_page`: the call came from the main view, showing the
// application's own page, from the application's origin.
Admission admit_command(const ShellCore& core, const std::string& name, bool from_app_page);

// A JSON call's arguments: an object, or nothing for an empty body.
Result<json::Value> command_args(const std::string& name, std::string_view body);
// The same check of arguments a path has parsed already.
Result<json::Value> checked_args(const std::string& name, json::Value args);

}  // namespace quarn::shell
