/*
 * Reads the numeric id from a frame's JSON body, giving 0 when it is absent or unreadable.
 */
#include "fake_daemon.h"

#include "json/json.h"

namespace quarn::test {

std::uint64_t request_id(const protocol::Frame& frame) {
  auto value = json::read<json::Value>(protocol::as_text(frame.payload));
  if (!value) return 0;
  const json::Value* id = value->find("id");
  return id && id->as_u64() ? *id->as_u64() : 0;
}

}  // namespace quarn::test
