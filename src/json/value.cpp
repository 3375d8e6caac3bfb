/*
 * Looks up and edits object members, reads a value as a C++ type and writes a value tree as JSON.
 * Members sit in a plain vector, so each lookup is a linear search by key and order is kept.
 * Writing recurses through arrays and objects and leaves separators to the writer.
 */
#include "json/value.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/writer.h"

namespace quarn::json {
namespace {

// A template so that the const and the mutable `find` share one search.
template <class Members>
auto find_member(Members& members, std::string_view key) {
  return std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
}

}  // namespace

const Value* Object::find(std::string_view key) const {
  auto it = find_member(members_, key);
  return it != members_.end() ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = find_member(members_, key);
  return it != members_.end() ? &it->value : nullptr;
}

void Object::insert_or_assign(std::string key, Value value) {
  // Looking first keeps the key unique; an existing member keeps its position.
  if (Value* existing = find(key))
    *existing = std::move(value);
  else
    members_.push_back(Member{std::move(key), std::move(value)});
}

bool Object::erase(std::string_view key) {
  auto it = find_member(members_, key);
  if (it == members_.end()) return false;
  // Later members move down one place, so pointers from `find` to this member or later ones no
  // longer hold.
  members_.erase(it);
  return true;
}

// Order counts: {"a":1,"b":2} and {"b":2,"a":1} are unequal.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

bool Value::is_number() const {
  const Kind k = kind();
  return k == Kind::unsigned_integer || k == Kind::negative_integer || k == Kind::floating;
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

// Empty for a negative integer, and for a floating value even when it is whole, such as 3.0.
std::optional<std::uint64_t> Value::as_u64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    // 9223372036854775807 still fits; one more gives no value.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  // Above 2^53 this can round: 9007199254740993 becomes 9007199254740992.
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  return object ? object->find(key) : nullptr;
}

void write_any(Writer& w, const Value& value) {
  // The kind is the variant's index, so the accessor used in each case has a value to dereference.
  switch (value.kind()) {
    case Value::Kind::null:
      w.null();
      return;
    case Value::Kind::boolean:
      w.boolean(*value.as_bool());
      return;
    case Value::Kind::unsigned_integer:
      w.u64(*value.as_u64());
      return;
    case Value::Kind::negative_integer:
      w.i64(*value.as_i64());
      return;
    case Value::Kind::floating:
      w.f64(*value.as_f64());
      return;
    case Value::Kind::string:
      w.string(*value.as_string());
      return;
    case Value::Kind::array:
      w.begin_array();
      for (const Value& item : *value.as_array()) write_any(w, item);
      w.end_array();
      return;
    case Value::Kind::object:
      w.begin_object();
      for (const Member& m : *value.as_object()) {
        w.key(m.key);
        write_any(w, m.value);
      }
      w.end_object();
      return;
  }
}

}  // namespace quarn::json
