#include "json/writer.h"

#include <cmath>

#include "json/number_text.h"
#include "json/utf8.h"

namespace quarn::json {
namespace {

// What a byte becomes inside a string: 0 for itself, 'u' for \u00XX, else the
// letter after the backslash.
constexpr auto kEscapes = [] {
  struct Table {
    char v[256] = {};
  } t;
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  auto escape = [&t](unsigned char byte, char letter) { t.v[byte] = letter; };
  escape('\b', 'b');
  escape('\t', 't');
  escape('\n', 'n');
  escape('\f', 'f');
  escape('\r', 'r');
  escape('"', '"');
  escape('\\', '\\');
  return t;
}();

}  // namespace

void Writer::new_line(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (levels_.empty()) return;
  char& level = levels_.back();
  if (level == 'o' || level == 'O') return;  // the key() placed the separator
  if (level == 'A') out_.push_back(',');
  level = 'A';
  if (pretty_) new_line(levels_.size());
}

void Writer::open(char bracket, char kind) {
  before_value();
  out_.push_back(bracket);
  levels_.push_back(kind);
}

void Writer::close(char bracket) {
  const bool had_members = levels_.back() == 'A' || levels_.back() == 'O';
  levels_.pop_back();
  if (pretty_ && had_members) new_line(levels_.size());
  out_.push_back(bracket);
}

void Writer::begin_object() { open('{', 'o'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('[', 'a'); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  char& level = levels_.back();
  if (level == 'O') out_.push_back(',');
  level = 'O';
  if (pretty_) new_line(levels_.size());
  // `string` would see an object level and add nothing, as wanted here.
  string(name);
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
}

void Writer::null() {
  before_value();
  out_.append("null", 4);
}

void Writer::boolean(bool value) {
  before_value();
  if (value)
    out_.append("true", 4);
  else
    out_.append("false", 5);
}

void Writer::u64(std::uint64_t value) {
  before_value();
  append_u64(out_, value);
}

void Writer::i64(std::int64_t value) {
  before_value();
  append_i64(out_, value);
}

void Writer::f64(double value) {
  if (!std::isfinite(value)) return null();
  before_value();
  append_f64(out_, value);
}

void Writer::f32(float value) {
  if (!std::isfinite(value)) return null();
  before_value();
  char buf[kMaxFloatText];
  out_.append(buf, format_f32(value, buf));
}

void Writer::raw_number(std::string_view text) {
  before_value();
  out_.append(text);
}

void Writer::string(std::string_view text) {
  before_value();
  out_.push_back('"');
  // A byte that is not part of well-formed UTF-8 (a file name can hold any)
  // goes out as the escape of the lone surrogate U+DC00 + byte, which no
  // text can otherwise hold and which reads back as that byte.
  for (;;) {
    const std::size_t valid = utf8_valid_prefix(text);
    plain_text(text.substr(0, valid));
    if (valid == text.size()) break;
    static constexpr char kHex[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(text[valid]);
    out_.append("\\udc", 4);
    out_.push_back(kHex[c >> 4]);
    out_.push_back(kHex[c & 0xF]);
    text.remove_prefix(valid + 1);
  }
  out_.push_back('"');
}

void Writer::plain_text(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscapes.v[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out_.append(text.data() + start, i - start);
    start = i + 1;
    out_.push_back('\\');
    out_.push_back(escape);
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(text[i]);
      out_.append("00", 2);
      out_.push_back(kHex[c >> 4]);
      out_.push_back(kHex[c & 0xF]);
    }
  }
  out_.append(text.data() + start, text.size() - start);
}

}  // namespace quarn::json
