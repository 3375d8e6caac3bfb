#pragma once
// The page's raw calls through the page extension (raw_calls.cpp).

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "base/result.h"

namespace quarn::shell {

struct RawCall {
  std::string name;
  std::map<std::string, std::string> headers;  // names lower-case
  std::string body;
};

// The call a "quarn-raw-call" message carries, checked: (text, size) with
// the bytes in the one memory file the message hands over, or (text, bytes).
// The text is {"cmd": name, "headers": {name: text}}.
Result<RawCall> read_raw_call(WebKitUserMessage* message);

}  // namespace quarn::shell
