#pragma once
// A generic JSON value whose objects keep their members in ascending byte
// order of the keys, a repeated key keeping its last value. Numbers keep
// their kind (unsigned, negative, floating). Stored values that the native
// side never interprets (launchers) and the arguments of front-end commands
// are held this way.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace quarn::json {

class SortedValue {
 public:
  using Array = std::vector<SortedValue>;
  using Object = std::map<std::string, SortedValue, std::less<>>;

  SortedValue() = default;  // null
  explicit SortedValue(bool value) : data_(value) {}
  explicit SortedValue(Number value) : data_(value) {}
  explicit SortedValue(std::string value) : data_(std::move(value)) {}
  explicit SortedValue(Array value) : data_(std::move(value)) {}
  explicit SortedValue(Object value) : data_(std::move(value)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_number() const { return std::holds_alternative<Number>(data_); }
  bool is_string() const { return std::holds_alternative<std::string>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }
  bool is_object() const { return std::holds_alternative<Object>(data_); }

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }

  // The member under `key` of an object; null for a missing key or a value
  // that is not an object.
  const SortedValue* member(std::string_view key) const;

  // The value as the "found" part of an invalid-type message.
  std::string unexpected() const;

  friend bool operator==(const SortedValue& a, const SortedValue& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

// `value` as the sorted form has it, in memory: what writing it and reading
// the text back gives (a number that is not finite becomes null, as written).
SortedValue sorted_of(const Value& value);

Status json_read(Reader& reader, SortedValue& value);
void json_write(Writer& writer, const SortedValue& value);

}  // namespace quarn::json
