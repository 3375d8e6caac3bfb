/*
 * Implements the reader's positions, error texts, scalar reads and the steps between brackets,
 * commas and keys. The reads share one index into the input and look at the next byte through
 * next_token, which skips whitespace; a mismatch goes to peek_invalid_type, which describes the
 * value found. For a compound the caller first takes a nesting level, then loops over next_element
 * or next_key, and finish_compound consumes the closing bracket that those loops leave in place.
 */
#include "json/reader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quarn::json {
namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::string message_with(std::string_view head, std::string_view unexpected, std::string_view expected) {
  std::string text(head);
  text += unexpected;
  text += ", expected ";
  text += expected;
  return text;
}

// The nearest float, with values beyond the float range going to infinity
// the way IEEE rounding does (a plain cast would be undefined there).
float nearest_float(double d) {
  if (!(std::fabs(d) > FLT_MAX)) return static_cast<float>(d);
  // The halfway point between FLT_MAX and 2^128: 3.4028235e38 lies just above FLT_MAX but below
  // this point and gives FLT_MAX, while 3.5e38 gives infinity.
  constexpr double kHalfwayToNext = 0x1.ffffffp127;  // ties go to the even value: infinity
  const float magnitude = std::fabs(d) < kHalfwayToNext ? FLT_MAX : INFINITY;
  return d < 0 ? -magnitude : magnitude;
}

}  // namespace

Position Reader::position_of(std::size_t index) const noexcept {
  const std::string_view head = input_.substr(0, index);
  const std::size_t last_lf = head.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  Position p;
  p.line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  p.column = index - line_start;
  return p;
}

// One past the unread byte, so the column names that byte counted from 1; at the end of the input
// it stays at the input's size.
Position Reader::peek_position() const noexcept { return position_of(std::min(input_.size(), index_ + 1)); }

static Status error_at(Position p, std::string_view message) {
  std::string text(message);
  text += " at line ";
  text += std::to_string(p.line);
  text += " column ";
  text += std::to_string(p.column);
  return fail(std::move(text));
}

Status Reader::error_here(std::string_view message) const { return error_at(position(), message); }
Status Reader::error_next(std::string_view message) const { return error_at(peek_position(), message); }

Status Reader::invalid_type(std::string_view unexpected, std::string_view expected) const {
  return error_here(message_with("invalid type: ", unexpected, expected));
}

Status Reader::invalid_value(std::string_view unexpected, std::string_view expected) const {
  return error_here(message_with("invalid value: ", unexpected, expected));
}

Status Reader::custom_error(std::string_view message) const { return error_here(message); }

int Reader::next_token() noexcept {
  while (index_ < input_.size() && is_space(static_cast<unsigned char>(input_[index_]))) ++index_;
  // The unsigned cast keeps bytes from 0x80 up from turning negative, where 0xFF would equal kEnd.
  return index_ < input_.size() ? static_cast<unsigned char>(input_[index_]) : kEnd;
}

Status Reader::peek_invalid_type(std::string_view expected_head, std::string_view expected_tail) {
  std::string joined;
  std::string_view expected = expected_head;
  if (!expected_tail.empty()) {
    joined.assign(expected_head).append(expected_tail);
    expected = joined;
  }
  // Whitespace is not skipped again, so callers must have run next_token first.
  const int c = index_ < input_.size() ? static_cast<unsigned char>(input_[index_]) : kEnd;
  switch (c) {
    case 'n':
      ++index_;
      // The rest of the literal is checked first, so "nulx" reports a syntax error and not a type
      // mismatch.
      QUARN_TRY(parse_ident("ull"));
      return invalid_type(kUnexpectedNull, expected);
    case 't':
      ++index_;
      QUARN_TRY(parse_ident("rue"));
      return invalid_type(unexpected_bool(true), expected);
    case 'f':
      ++index_;
      QUARN_TRY(parse_ident("alse"));
      return invalid_type(unexpected_bool(false), expected);
    case '"': {
      ++index_;
      std::string_view text;
      QUARN_TRY(parse_str(text));
      return invalid_type(unexpected_string(text), expected);
    }
    case '[':
      return invalid_type(kUnexpectedSequence, expected);
    case '{':
      return invalid_type(kUnexpectedMap, expected);
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    QUARN_TRY(parse_number(n));
    switch (n.kind) {
      case Number::Kind::unsigned_integer: return invalid_type(unexpected_unsigned(n.u), expected);
      case Number::Kind::negative_integer: return invalid_type(unexpected_signed(n.i), expected);
      case Number::Kind::floating: return invalid_type(unexpected_float(n.f), expected);
    }
  }
  return error_next("expected value");
}

Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= input_.size()) return error_here("EOF while parsing a value");
    // The index moves past the byte before the comparison is judged, so the reported column
    // includes it: "nuxl" fails at column 3.
    if (input_[index_++] != expected) return error_here("expected ident");
  }
  return {};
}

// One byte is enough, as no other JSON value starts with n; read_null checks the rest.
bool Reader::peek_is_null() { return next_token() == 'n'; }

Status Reader::read_null() {
  if (next_token() != 'n') return peek_invalid_type("null");
  ++index_;
  return parse_ident("ull");
}

Status Reader::read_bool(bool& out, std::string_view expected) {
  switch (next_token()) {
    case kEnd:
      return error_next("EOF while parsing a value");
    case 't':
      ++index_;
      QUARN_TRY(parse_ident("rue"));
      out = true;
      return {};
    case 'f':
      ++index_;
      QUARN_TRY(parse_ident("alse"));
      out = false;
      return {};
    default:
      return peek_invalid_type(expected);
  }
}

Status Reader::read_string_view(std::string_view& out, std::string_view expected) {
  const int c = next_token();
  if (c == kEnd) return error_next("EOF while parsing a value");
  if (c != '"') return peek_invalid_type(expected);
  ++index_;
  return parse_str(out);
}

Status Reader::read_string(std::string& out, std::string_view expected) {
  std::string_view text;
  QUARN_TRY(read_string_view(text, expected));
  out.assign(text);
  return {};
}

Status Reader::read_number(Number& out, std::string_view expected) {
  const int c = next_token();
  if (c == kEnd) return error_next("EOF while parsing a value");
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
  return peek_invalid_type(expected);
}

Status Reader::read_f64(double& out, std::string_view expected) {
  Number n;
  QUARN_TRY(read_number(n, expected));
  switch (n.kind) {
    case Number::Kind::unsigned_integer: out = static_cast<double>(n.u); break;
    case Number::Kind::negative_integer: out = static_cast<double>(n.i); break;
    case Number::Kind::floating: out = n.f; break;
  }
  return {};
}

Status Reader::read_f32(float& out, std::string_view expected) {
  Number n;
  QUARN_TRY(read_number(n, expected));
  switch (n.kind) {
    // Integers go straight from 64 bits to float; passing through double could round twice. Even
    // the largest std::uint64_t is within float range, so nearest_float is not needed.
    case Number::Kind::unsigned_integer: out = static_cast<float>(n.u); break;
    case Number::Kind::negative_integer: out = static_cast<float>(n.i); break;
    case Number::Kind::floating: out = nearest_float(n.f); break;
  }
  return {};
}

Status Reader::enter_nested() {
  if (--remaining_depth_ == 0) {
    // The counter is restored on failure because read_compound returns before it would call
    // leave_nested.
    ++remaining_depth_;
    return error_next("recursion limit exceeded");
  }
  return {};
}

Status Reader::next_element(bool& first, bool& has) {
  const int c = next_token();
  if (c == kEnd) return error_next("EOF while parsing a list");
  if (c == ']') {
    has = false;
    return {};
  }
  // The first element has no comma before it. In "[,1]" the comma is therefore left for the
  // element's own read to reject.
  if (first) {
    first = false;
    has = true;
    return {};
  }
  if (c != ',') return error_next("expected `,` or `]`");
  ++index_;
  const int d = next_token();
  if (d == ']') return error_next("trailing comma");
  if (d == kEnd) return error_next("EOF while parsing a value");
  has = true;
  return {};
}

Status Reader::next_key(bool& first, std::string_view& key, bool& has) {
  int c = next_token();
  if (c == '}') {
    has = false;
    return {};
  }
  // A comma right after the opening brace is not consumed here; it falls through to "key must be a
  // string".
  if (c == ',' && !first) {
    ++index_;
    c = next_token();
  } else if (c == kEnd) {
    return error_next("EOF while parsing an object");
  } else if (first) {
    first = false;
  } else {
    return error_next("expected `,` or `}`");
  }
  if (c == '"') {
    ++index_;
    QUARN_TRY(parse_str(key));
    has = true;
    return {};
  }
  if (c == '}') return error_next("trailing comma");
  if (c == kEnd) return error_next("EOF while parsing a value");
  return error_next("key must be a string");
}

Status Reader::expect_colon() {
  const int c = next_token();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c == kEnd) return error_next("EOF while parsing an object");
  return error_next("expected `:`");
}

// Also covers a body that stops before the bracket. If one reads two elements of "[1,2,3]", the
// comma is consumed to tell a trailing comma from a further element, and the 3 is reported as
// trailing characters.
Status Reader::end_array() {
  const int c = next_token();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == kEnd) return error_next("EOF while parsing a list");
  if (c == ',') {
    ++index_;
    if (next_token() == ']') return error_next("trailing comma");
  }
  return error_next("trailing characters");
}

Status Reader::end_object() {
  const int c = next_token();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c == kEnd) return error_next("EOF while parsing an object");
  if (c == ',') return error_next("trailing comma");
  return error_next("trailing characters");
}

Status Reader::finish_compound(char open, Status body, const std::string& deferred) {
  if (!body.ok()) return body;
  // The closing step runs even when a message is deferred, since it moves the position: for
  // {"a":1} the message is reported at column 7, after the brace. A deferred message outranks an
  // error from the closing step itself.
  Status end = open == '{' ? end_object() : end_array();
  if (!deferred.empty()) return error_here(deferred);
  return end;
}

Status Reader::finish() {
  if (next_token() != kEnd) return error_next("trailing characters");
  return {};
}

}  // namespace quarn::json
