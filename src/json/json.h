#pragma once
// The system's JSON codec: strict reading with record mapping, compact and
// pretty writing. See record.h for how a record describes itself, reader.h
// and writer.h for what json_read/json_write hooks of other types can use.

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace quarn::json {

// Reads exactly one value of T from body; only space, tab, line feed and
// carriage return may follow it. Failures read "{message} at line {line}
// column {column}".
template <class T>
Result<T> read(std::string_view body) {
  Reader reader(body);
  T value{};
  Status st = read_value(reader, value);
  if (st.ok()) st = reader.finish();
  if (!st.ok()) return fail(std::move(st).error());
  return value;
}

// Room for a typical protocol body, so that writing one grows the text once.
inline constexpr std::size_t kWriteReserve = 256;

// Appends the text of value to out.
template <class T>
void write_to(std::string& out, const T& value, Style style = Style::compact) {
  Writer writer(out, style);
  write_value(writer, value);
}

// No whitespace anywhere; fields in declared order.
template <class T>
std::string write(const T& value) {
  std::string out;
  out.reserve(kWriteReserve);
  write_to(out, value, Style::compact);
  return out;
}

// Two spaces per level, one member or element per line, no final line break.
template <class T>
std::string write_pretty(const T& value) {
  std::string out;
  out.reserve(kWriteReserve);
  write_to(out, value, Style::pretty);
  return out;
}

}  // namespace quarn::json

// Reading and writing a record instantiates much of the codec. A module that
// owns records declares them with QUARN_JSON_EXTERN in their header (at global
// scope) and instantiates them once with QUARN_JSON_INSTANTIATE in one source
// file, so the files that use them compile only calls.
#define QUARN_JSON_EXTERN(T)                                                       \
  extern template ::quarn::Result<T> quarn::json::read<T>(std::string_view);       \
  extern template void quarn::json::write_to<T>(std::string&, const T&, ::quarn::json::Style)
#define QUARN_JSON_INSTANTIATE(T)                                           \
  template ::quarn::Result<T> quarn::json::read<T>(std::string_view);       \
  template void quarn::json::write_to<T>(std::string&, const T&, ::quarn::json::Style)
