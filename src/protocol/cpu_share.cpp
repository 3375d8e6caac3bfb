/*
 * Converts a CPU share to and from JSON; the finite test comes first because cpu_number_text
 * requires a finite value.
 */
#include "protocol/cpu_share.h"

#include <cmath>

namespace quarn::protocol {

Status json_read(json::Reader& reader, CpuShare& out) { return reader.read_f32(out.value); }

void json_write(json::Writer& writer, const CpuShare& share) {
  if (std::isfinite(share.value))
    writer.raw_number(cpu_number_text(share.value));
  else
    writer.null();
}

}  // namespace quarn::protocol
