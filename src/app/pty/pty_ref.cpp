/*
 * Turns a terminal id into JSON text: plain digits for a number, otherwise a string quoted by
 * json::write.
 */
#include "app/pty/pty_ref.h"

#include "json/json.h"

namespace quarn::app {

std::string pty_ref_json(const PtyRef& ref) {
  if (const auto* number = std::get_if<std::uint64_t>(&ref)) return std::to_string(*number);
  return json::write(std::get<std::string>(ref));
}

}  // namespace quarn::app
