/*
 * Builds, compares, reads and writes generic JSON values whose objects are sorted maps. json_read
 * looks at the next token to choose a reader call and goes through read_compound_value for arrays
 * and objects, which calls json_read again for every item. sorted_of reaches the same form from a
 * Value in memory, without going through text. json_write walks the tree back out, so object keys
 * come out in map order.
 */
#include "json/sorted_value.h"

#include <cmath>

#include "json/unexpected.h"

namespace quarn::json {
namespace {

constexpr std::string_view kAnyValue = "any valid JSON value";

// Numbers of different kinds are never equal, so the integer 1 differs from the floating 1.0.
bool same_number(const Number& a, const Number& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Number::Kind::unsigned_integer: return a.u == b.u;
    case Number::Kind::negative_integer: return a.i == b.i;
    // Two NaNs count as equal here, so that a value holding one still equals its own copy.
    case Number::Kind::floating: return a.f == b.f || (a.f != a.f && b.f != b.f);
  }
  return false;
}

// Arrays and objects, with the codec's nesting limit and closing rules.
Status read_compound_value(Reader& reader, SortedValue& value) {
  SortedValue::Array items;
  SortedValue::Object members;
  // Has to be noted before read_compound consumes the bracket, because it decides which of the two
  // containers becomes the value; an empty one would not tell.
  bool is_object = reader.next_token() == '{';
  QUARN_TRY(reader.read_compound(
      kAnyValue, {},
      [&](std::string&) -> Status {
        bool first = true;
        for (;;) {
          bool has = false;
          std::string_view key_view;
          QUARN_TRY(reader.next_key(first, key_view, has));
          if (!has) return {};
          // The view may point into the reader's scratch buffer, which parse_str clears for the
          // next string with every call, so the key is copied before the item is read.
          std::string key(key_view);
          QUARN_TRY(reader.expect_colon());
          SortedValue item;
          QUARN_TRY(json_read(reader, item));
          // A repeated key keeps its last value.
          members.insert_or_assign(std::move(key), std::move(item));
        }
      },
      [&](std::string&) -> Status {
        bool first = true;
        for (;;) {
          bool has = false;
          QUARN_TRY(reader.next_element(first, has));
          if (!has) return {};
          SortedValue item;
          QUARN_TRY(json_read(reader, item));
          items.push_back(std::move(item));
        }
      }));
  // Reached only after the whole compound was read, so a failed read leaves value as it was.
  value = is_object ? SortedValue(std::move(members)) : SortedValue(std::move(items));
  return {};
}

}  // namespace

SortedValue sorted_of(const Value& value) {
  Number n;
  switch (value.kind()) {
    case Value::Kind::null: return SortedValue();
    case Value::Kind::boolean: return SortedValue(*value.as_bool());
    case Value::Kind::unsigned_integer:
      // The kind is not set here, unlike in the other two number cases, so this relies on a
      // default Number being an unsigned integer.
      n.u = *value.as_u64();
      return SortedValue(n);
    case Value::Kind::negative_integer:
      n.kind = Number::Kind::negative_integer;
      n.i = *value.as_i64();
      return SortedValue(n);
    case Value::Kind::floating:
      n.kind = Number::Kind::floating;
      n.f = *value.as_f64();
      return std::isfinite(n.f) ? SortedValue(n) : SortedValue();
    case Value::Kind::string: return SortedValue(*value.as_string());
    case Value::Kind::array: {
      SortedValue::Array items;
      items.reserve(value.as_array()->size());
      // Recurses once per nesting level, with no depth check of its own.
      for (const Value& item : *value.as_array()) items.push_back(sorted_of(item));
      return SortedValue(std::move(items));
    }
    case Value::Kind::object: {
      // A repeated key keeps its last value, as reading it would.
      SortedValue::Object members;
      for (const Member& m : *value.as_object()) members.insert_or_assign(m.key, sorted_of(m.value));
      return SortedValue(std::move(members));
    }
  }
  return SortedValue();
}

// The transparent comparator of Object lets find take the view without building a string. The
// pointer refers into the map, so it must not outlive this value or a new assignment to it.
const SortedValue* SortedValue::member(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& object = as_object();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

std::string SortedValue::unexpected() const {
  if (is_null()) return std::string(kUnexpectedNull);
  if (is_bool()) return unexpected_bool(as_bool());
  if (is_string()) return unexpected_string(as_string());
  if (is_array()) return std::string(kUnexpectedSequence);
  if (is_object()) return std::string(kUnexpectedMap);
  // Only a number is left at this point. A new alternative in data_ would need its own test above,
  // or std::get would throw.
  const Number& n = as_number();
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return unexpected_unsigned(n.u);
    case Number::Kind::negative_integer: return unexpected_signed(n.i);
    case Number::Kind::floating: break;
  }
  return unexpected_float(n.f);
}

// Numbers go through same_number for its NaN rule. Arrays and objects compare their items with
// this same operator, so the rule holds at every depth.
bool operator==(const SortedValue& a, const SortedValue& b) {
  if (a.data_.index() != b.data_.index()) return false;
  if (a.is_number()) return same_number(a.as_number(), b.as_number());
  return a.data_ == b.data_;
}

// Every branch assigns value only after its read has succeeded, so on an error the caller's value
// is unchanged.
Status json_read(Reader& reader, SortedValue& value) {
  switch (reader.next_token()) {
    case 'n':
      QUARN_TRY(reader.read_null());
      value = SortedValue();
      return {};
    case 't':
    case 'f': {
      bool flag = false;
      QUARN_TRY(reader.read_bool(flag, kAnyValue));
      value = SortedValue(flag);
      return {};
    }
    case '"': {
      std::string text;
      QUARN_TRY(reader.read_string(text, kAnyValue));
      value = SortedValue(std::move(text));
      return {};
    }
    case '[':
    case '{':
      return read_compound_value(reader, value);
    case Reader::kEnd:
      return reader.error_next("EOF while parsing a value");
    // Any other byte is handed to read_number, so a token that starts no JSON value is turned down
    // there.
    default: {
      Number number;
      QUARN_TRY(reader.read_number(number, kAnyValue));
      value = SortedValue(number);
      return {};
    }
  }
}

void json_write(Writer& writer, const SortedValue& value) {
  if (value.is_null()) {
    writer.null();
  } else if (value.is_bool()) {
    writer.boolean(value.as_bool());
  } else if (value.is_string()) {
    writer.string(value.as_string());
  } else if (value.is_array()) {
    writer.begin_array();
    for (const SortedValue& item : value.as_array()) json_write(writer, item);
    writer.end_array();
  } else if (value.is_object()) {
    writer.begin_object();
    for (const auto& [key, item] : value.as_object()) {
      writer.key(key);
      json_write(writer, item);
    }
    writer.end_object();
  } else {
    const Number& n = value.as_number();
    switch (n.kind) {
      case Number::Kind::unsigned_integer: writer.u64(n.u); break;
      case Number::Kind::negative_integer: writer.i64(n.i); break;
      case Number::Kind::floating: writer.f64(n.f); break;
    }
  }
}

}  // namespace quarn::json
