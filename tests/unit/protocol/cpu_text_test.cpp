/*
 * Pins how a float is written as text: the fewest digits that still identify it, with ".0" after
 * whole numbers in plain form.
 */
#include "protocol/cpu_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarn::protocol {
namespace {

TEST(CpuText, ShortestDigitsPlainOrExponentForm) {
  struct Case {
    float value;
    const char* text;
  };
  // Plain form runs from 1e-6 to 1e12 in these cases, with exponent form beyond on both sides.
  // Widened to double, 33.3f would read 33.29999923706055, so digits must come from the float.
  const Case cases[] = {
      {12.5f, "12.5"},
      {7.0f, "7.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {100.0f, "100.0"},
      {33.3f, "33.3"},            // not the digits of the widened double
      {0.1f, "0.1"},
      {-2.25f, "-2.25"},
      {0.000001f, "0.000001"},    // lowest plain exponent
      {0.00000123f, "0.00000123"},
      {0.00000015f, "1.5e-7"},
      {1e-7f, "1e-7"},
      {1234567.0f, "1234567.0"},
      {1e12f, "1000000000000.0"},  // highest plain exponent
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-1e20f, "-1e+20"},
  };
  for (const Case& c : cases) EXPECT_EQ(cpu_number_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace quarn::protocol
