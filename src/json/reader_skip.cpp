// Skipping a value that no mapping wants (unknown record keys). It walks the
// value with an explicit stack instead of recursing, and counts nesting like
// every other compound read so the depth limit holds for skipped values too.

#include "json/reader.h"

namespace quarn::json {
namespace {

// Takes an int so that kEnd can be passed as well as a byte. A char that is negative where char is
// signed simply falls outside the range.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// Each turn of the outer loop skips one scalar or opens one compound, then the inner loop closes
// whatever ends there. For [1,[2]] the first bracket opens, 1 and its comma pass, the second
// bracket pushes the outer one on skip_stack_, and after 2 the two closing brackets pop back until
// the stack is empty and the skip is done.
Status Reader::skip_value() {
  skip_stack_.clear();
  // The innermost open compound while its next value is read, as '[' or '{', or 0 when there is
  // none. skip_stack_ holds only the compounds outside it.
  char enclosing = 0;
  for (;;) {
    const int c = next_token();
    char frame = 0;
    switch (c) {
      case kEnd:
        return error_next("EOF while parsing a value");
      case 'n':
        ++index_;
        QUARN_TRY(parse_ident("ull"));
        break;
      case 't':
        ++index_;
        QUARN_TRY(parse_ident("rue"));
        break;
      case 'f':
        ++index_;
        QUARN_TRY(parse_ident("alse"));
        break;
      case '"':
        ++index_;
        QUARN_TRY(ignore_str());
        break;
      case '[':
      case '{':
        // Each enter_nested here is paired with the leave_nested at the matching closing bracket;
        // without the pair the depth count would drift for the values read afterwards.
        QUARN_TRY(enter_nested());
        if (enclosing != 0) skip_stack_.push_back(enclosing);
        enclosing = 0;
        ++index_;
        frame = static_cast<char>(c);
        break;
      default:
        if (c != '-' && !is_digit(c)) return error_next("expected value");
        QUARN_TRY(ignore_number());
        break;
    }
    bool accept_comma = true;
    if (frame != 0) {
      // Right after an opening bracket a comma is wrong but a closing bracket is fine, so []
      // passes and [,1] does not.
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
    } else if (!skip_stack_.empty()) {
      frame = skip_stack_.back();
      skip_stack_.pop_back();
    } else {
      return {};
    }
    // Close every compound that ends here.
    for (;;) {
      const int d = next_token();
      if (d == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++index_;
        leave_nested();
        if (skip_stack_.empty()) return {};
        frame = skip_stack_.back();
        skip_stack_.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == kEnd) return error_next(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return error_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      // Reached only just after an opening bracket: the token starts the first element or key and
      // is left for the code below.
      break;
    }
    // A member's key and colon are consumed here, so the next turn always starts at a value. After
    // a comma a key must follow, which refuses {"a":1,}.
    if (frame == '{') {
      const int k = next_token();
      if (k == kEnd) return error_next("EOF while parsing an object");
      if (k != '"') return error_next("key must be a string");
      ++index_;
      QUARN_TRY(ignore_str());
      QUARN_TRY(expect_colon());
    }
    enclosing = frame;
  }
}

// Number syntax without computing the value.
Status Reader::ignore_number() {
  const std::size_t size = input_.size();
  // The caller has seen '-' or a digit at index_, so this read is within the input.
  if (input_[index_] == '-') ++index_;
  const int first = index_ < size ? static_cast<unsigned char>(input_[index_++]) : kEnd;
  if (first == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
    if (index_ < size && is_digit(input_[index_])) return error_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (index_ < size && is_digit(input_[index_])) ++index_;
  } else {
    return error_here("invalid number");
  }
  if (index_ < size && input_[index_] == '.') {
    ++index_;
    const std::size_t digits = index_;
    while (index_ < size && is_digit(input_[index_])) ++index_;
    // At least one digit must follow the point, so 1. is refused.
    if (index_ == digits) return error_next("invalid number");
  }
  if (index_ < size && (input_[index_] == 'e' || input_[index_] == 'E')) {
    ++index_;
    if (index_ < size && (input_[index_] == '+' || input_[index_] == '-')) ++index_;
    const int e = index_ < size ? static_cast<unsigned char>(input_[index_++]) : kEnd;
    // A bare e or a sign without a digit fails here, at the end of input too, since kEnd is not a
    // digit.
    if (!is_digit(e)) return error_here("invalid number");
    while (index_ < size && is_digit(input_[index_])) ++index_;
  }
  return {};
}

}  // namespace quarn::json
