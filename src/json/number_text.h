#pragma once
// Number texts shared by the writer and by the reader's error messages.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::json {

// Longest text format_f64/format_f32 produce ("-2.2250738585072014e-308" is 24).
inline constexpr std::size_t kMaxFloatText = 32;

// Shortest text that reads back to the same value: plain decimal with ".0"
// for whole numbers in the middle range, an exponent ("1e16", "2.5e-7") beyond
// it. Finite values only; returns the length written to `out`.
std::size_t format_f64(double value, char* out);
std::size_t format_f32(float value, char* out);

void append_f64(std::string& out, double value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

}  // namespace quarn::json
