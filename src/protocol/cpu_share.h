#pragma once
// The "cpu" value of a session: a 32-bit percentage with its own number text
// (cpu_text.h). A value that is not finite is written as null.

#include "json/json.h"
#include "protocol/cpu_text.h"

namespace quarn::protocol {

struct CpuShare {
  float value = 0;
  CpuShare() = default;
  CpuShare(float v) : value(v) {}
  bool operator==(const CpuShare&) const = default;
};

Status json_read(json::Reader& reader, CpuShare& out);
void json_write(json::Writer& writer, const CpuShare& share);

}  // namespace quarn::protocol
