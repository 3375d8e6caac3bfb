#pragma once
// A pull reader over one JSON text. It reads and maps in a single pass and
// stops at the first error, so the error a caller sees is the first thing
// wrong in reading order. Every error text ends in " at line L column C"; the
// column counts bytes from the last line feed.

#include <cstddef>
#include <utility>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"
#include "json/unexpected.h"

namespace quarn::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// A JSON number sorted into the three kinds the mappings tell apart.
struct Number {
  enum class Kind { unsigned_integer, negative_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;  // unsigned_integer
  std::int64_t i = 0;   // negative_integer (always < 0)
  double f = 0;         // floating
  friend bool operator==(const Number&, const Number&) = default;
};

// Short type names used as the "expected" part of messages.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else static_assert(sizeof(T) == 0, "unsupported integer type");
}

class Reader {
 public:
  static constexpr int kEnd = -1;
  // Nesting allowed: the 128th open bracket fails, so 127 levels read.
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view input) noexcept : input_(input) {}

  // ---- Typed reads, for mappings and for the json_read hooks of other modules.
  // `expected` names what the caller wanted in an invalid-type message.
  Status read_string(std::string& out, std::string_view expected = "a string");
  // Like read_string, but the text may point into the input; valid until the next read.
  Status read_string_view(std::string_view& out, std::string_view expected = "a string");
  Status read_bool(bool& out, std::string_view expected = "a boolean");
  Status read_f64(double& out, std::string_view expected = "f64");
  Status read_f32(float& out, std::string_view expected = "f32");
  template <class Int>
  Status read_integer(Int& out, std::string_view expected = integer_name<Int>());
  // Any mapped type (record, hooked or built-in); defined in codec.h.
  template <class T>
  Status read(T& out);
  // Any number, sorted into its kind.
  Status read_number(Number& out, std::string_view expected);
  // Skips whitespace and tells whether the next value starts with 'n'.
  bool peek_is_null();
  // Reads the literal null (after peek_is_null said so).
  Status read_null();
  // Reads past one value of any kind, checking its syntax.
  Status skip_value();

  // ---- Errors at the current position (after what was consumed).
  Status invalid_type(std::string_view unexpected, std::string_view expected) const;
  Status invalid_value(std::string_view unexpected, std::string_view expected) const;
  Status custom_error(std::string_view message) const;
  // Consumes the scalar that starts here (null, booleans, numbers, strings)
  // and fails with "invalid type: <it>, expected <expected>"; brackets are
  // reported without being consumed.
  // The expected text may come in two parts (e.g. "struct " and a record
  // name), joined only when the error is made.
  Status peek_invalid_type(std::string_view expected, std::string_view expected_tail = {});
  // Reads a compound value: on_object runs after a consumed '{', on_array after
  // a consumed '['; pass nullptr for a form that is not accepted. A body may
  // set its `deferred` message instead of failing (see finish_compound).
  template <class OnObject, class OnArray>
  Status read_compound(std::string_view expected, std::string_view expected_tail, OnObject&& on_object,
                       OnArray&& on_array);

  Position position() const noexcept { return position_of(index_); }
  Position peek_position() const noexcept;

  // ---- Building blocks of compound values (records, lists, maps).
  // Skips whitespace and returns the next byte without consuming it, or kEnd.
  int next_token() noexcept;
  void advance() noexcept { ++index_; }
  // Counts one nesting level before an open bracket is consumed.
  Status enter_nested();
  void leave_nested() noexcept { ++remaining_depth_; }
  // Between elements of an array whose '[' was consumed: sets `has` when
  // another element follows, leaving it unconsumed. `first` starts true.
  Status next_element(bool& first, bool& has);
  // Between members of an object whose '{' was consumed: reads the next key
  // into `key` (valid until the next read) or clears `has` at '}'.
  Status next_key(bool& first, std::string_view& key, bool& has);
  Status expect_colon();
  // Closes a compound after its body ran. A body error wins; otherwise a
  // non-empty `deferred` message is reported at the position reached after
  // the closing step, which is where record-level errors belong.
  Status finish_compound(char open, Status body, const std::string& deferred);
  // After the top-level value: only whitespace may follow.
  Status finish();

  Status error_here(std::string_view message) const;  // at position()
  Status error_next(std::string_view message) const;  // at peek_position()

 private:
  Position position_of(std::size_t index) const noexcept;
  Status parse_number(Number& out);
  Status parse_float_tail(std::size_t start, bool positive, std::uint64_t significand, std::int64_t exponent,
                          double& out);
  Status parse_exponent(std::size_t start, bool positive, std::uint64_t significand, std::int64_t exponent,
                        double& out);
  Status finish_float(std::size_t start, bool positive, std::uint64_t significand, std::int64_t exponent,
                      double& out);
  Status parse_ident(std::string_view rest);
  // After the opening quote: the text with escapes decoded, validated as UTF-8.
  Status parse_str(std::string_view& out);
  Status parse_escape();
  Status parse_unicode_escape();
  Status decode_hex_escape(std::uint16_t& out);
  // After the opening quote, without decoding (for skipped values).
  Status ignore_str();
  Status ignore_escape();
  Status ignore_number();
  Status end_array();
  Status end_object();
  void skip_to_special() noexcept;

  std::string_view input_;
  std::size_t index_ = 0;
  int remaining_depth_ = kDepthLimit;
  std::string scratch_;     // decoded text of strings holding escapes
  std::string skip_stack_;  // open brackets of the value being skipped
};

template <class Int>
Status Reader::read_integer(Int& out, std::string_view expected) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  Number n;
  QUARN_TRY(read_number(n, expected));
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        out = static_cast<Int>(n.u);
        return {};
      }
      return invalid_value(unexpected_unsigned(n.u), expected);
    case Number::Kind::negative_integer:
      if constexpr (std::is_signed_v<Int>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
          out = static_cast<Int>(n.i);
          return {};
        }
      }
      return invalid_value(unexpected_signed(n.i), expected);
    case Number::Kind::floating:
      break;
  }
  return invalid_type(unexpected_float(n.f), expected);
}

template <class OnObject, class OnArray>
Status Reader::read_compound(std::string_view expected, std::string_view expected_tail, OnObject&& on_object,
                             OnArray&& on_array) {
  constexpr bool objects = !std::is_same_v<std::decay_t<OnObject>, std::nullptr_t>;
  constexpr bool arrays = !std::is_same_v<std::decay_t<OnArray>, std::nullptr_t>;
  const int c = next_token();
  if (!((objects && c == '{') || (arrays && c == '['))) {
    if (c == kEnd) return error_next("EOF while parsing a value");
    return peek_invalid_type(expected, expected_tail);
  }
  QUARN_TRY(enter_nested());
  ++index_;
  std::string deferred;
  Status body;
  if constexpr (objects) {
    if (c == '{') body = on_object(deferred);
  }
  if constexpr (arrays) {
    if (c == '[') body = on_array(deferred);
  }
  leave_nested();
  return finish_compound(static_cast<char>(c), std::move(body), deferred);
}

}  // namespace quarn::json
