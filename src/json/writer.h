#pragma once
// Appends JSON text to a string, compact (no whitespace at all) or pretty
// (two spaces per level, one member or element per line). The writer places
// separators itself: inside an array every value is an element, inside an
// object every value follows the key() before it.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarn::json {

enum class Style { compact, pretty };

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::compact) : out_(out), pretty_(style == Style::pretty) {}

  void null();
  void boolean(bool value);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  // Non-finite values have no JSON form and are written as null.
  void f64(double value);
  void f32(float value);
  // A number the caller formatted itself, written as it stands.
  void raw_number(std::string_view text);
  // Bytes that are not well-formed UTF-8 are written as the escapes
  // \udc80 to \udcff, one per byte; the reader reads those back as the bytes.
  void string(std::string_view text);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

 private:
  void before_value();
  void plain_text(std::string_view text);
  void open(char bracket, char kind);
  void close(char bracket);
  void new_line(std::size_t depth);

  std::string& out_;
  bool pretty_;
  // One entry per open compound: 'a'/'o' while empty, 'A'/'O' once it has a
  // member. A string keeps the usual shallow nesting free of allocation.
  std::string levels_;
};

}  // namespace quarn::json
