#pragma once
// The text of a CPU share: the shortest digits that read back as the same
// 32-bit value, plain from 1e-6 up to below 1e13 ("12.0", "0.000001"),
// exponent form otherwise ("1.5e-7", "1e+13").

#include <string>

namespace quarn::protocol {

// `value` must be finite.
std::string cpu_number_text(float value);

}  // namespace quarn::protocol
