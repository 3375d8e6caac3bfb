#pragma once
// A JSON value of any shape. Integers keep their exact 64-bit value; objects
// keep their members in the order read or inserted, and reading refuses a
// repeated key with "duplicate field" as records do.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quarn::json {

class Reader;
class Writer;
class Value;
struct Member;

class Object {
 public:
  Object() = default;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the value of an existing key in place, or appends the member.
  void insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  friend bool operator==(const Object& a, const Object& b);

 private:
  friend Status read_any(Reader& r, Value& out);
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };
  using Array = std::vector<Value>;

  // Defined below Member: a Value holds objects of members holding Values.
  Value();
  Value(std::nullptr_t);
  Value(bool v);
  // A non-negative integer is stored as unsigned whatever its C++ type.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I v);
  Value(double v);
  Value(std::string v);
  Value(std::string_view v);
  Value(const char* v);
  Value(Array v);
  Value(Object v);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_number() const;

  std::optional<bool> as_bool() const;
  // The integer when it is one and fits the type.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Any number, integers converted to the nearest double.
  std::optional<double> as_f64() const;
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  // The member of an object, or nullptr.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

// Defined here, where Member is complete.
inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool v) : v_(v) {}
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
Value::Value(I v) {
  if constexpr (std::is_signed_v<I>) {
    if (v < 0) {
      v_ = static_cast<std::int64_t>(v);
      return;
    }
  }
  v_ = static_cast<std::uint64_t>(v);
}
inline Value::Value(double v) : v_(v) {}
inline Value::Value(std::string v) : v_(std::move(v)) {}
inline Value::Value(std::string_view v) : v_(std::string(v)) {}
inline Value::Value(const char* v) : v_(std::string(v)) {}
inline Value::Value(Array v) : v_(std::move(v)) {}
inline Value::Value(Object v) : v_(std::move(v)) {}

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

Status read_any(Reader& r, Value& out);
void write_any(Writer& w, const Value& value);

// The hooks take exactly Value: a plain overload would also accept, through
// Value's converting constructors, every type that converts to it.
template <std::same_as<Value> V>
Status json_read(Reader& r, V& out) {
  return read_any(r, out);
}
template <std::same_as<Value> V>
void json_write(Writer& w, const V& value) {
  write_any(w, value);
}

}  // namespace quarn::json
