#pragma once
// The one-key view of any JSON reply, through which a client finds the
// request waiting for it. A body without "id" gives 0; other keys are skipped.

#include <cstdint>

#include "json/json.h"

namespace quarn::protocol {

struct IdOnly {
  std::uint32_t id = 0;
  static constexpr auto json_record() {
    return json::record("IdOnly", json::field("id", &IdOnly::id, json::defaulted));
  }
};

}  // namespace quarn::protocol

QUARN_JSON_EXTERN(quarn::protocol::IdOnly);
