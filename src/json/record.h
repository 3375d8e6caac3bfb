#pragma once
// How a record describes its JSON form: a name for messages and its fields in
// declared order, which is the order of writing and of the array form.
//
//   static constexpr auto json_record() {
//     return json::record("Kill", json::field("id", &Kill::id), json::field("uuid", &Kill::uuid));
//   }
//
// A field is required unless its member is a std::optional (a missing key or
// null reads as absent; written as null) or it carries `json::defaulted` (a
// missing key keeps the value of a default-constructed record; in the array
// form it may be left out at the end). Writing options: `json::skip_if_absent`
// leaves an empty optional out, `json::skip_if(pred)` leaves the member out
// when pred(member) is true. Options are listed after the member pointer.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quarn::json {

struct Defaulted {};
inline constexpr Defaulted defaulted{};

struct SkipIfAbsent {};
inline constexpr SkipIfAbsent skip_if_absent{};

template <class Predicate>
struct SkipIf {
  Predicate predicate;
};
template <class Predicate>
constexpr SkipIf<Predicate> skip_if(Predicate predicate) {
  return {predicate};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

namespace detail {

template <class M>
constexpr bool skips(const Defaulted&, const M&) {
  return false;
}
template <class M>
constexpr bool skips(const SkipIfAbsent&, const M& value) {
  static_assert(is_optional_v<M>, "skip_if_absent needs a std::optional member");
  return !value.has_value();
}
template <class P, class M>
constexpr bool skips(const SkipIf<P>& option, const M& value) {
  return option.predicate(value);
}

}  // namespace detail

template <class Owner, class M, class... Options>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  static constexpr bool is_defaulted = (std::is_same_v<Options, Defaulted> || ...);
  static constexpr bool is_optional = is_optional_v<M>;

  std::string_view key;
  M Owner::*member;
  std::tuple<Options...> options;

  constexpr bool skipped(const M& value) const {
    return std::apply([&](const auto&... option) { return (detail::skips(option, value) || ...); }, options);
  }
};

template <class Owner, class M, class... Options>
constexpr Field<Owner, M, Options...> field(std::string_view key, M Owner::*member, Options... options) {
  return {key, member, {options...}};
}

template <class... Fields>
struct RecordDef {
  static constexpr std::size_t size = sizeof...(Fields);
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr RecordDef<Fields...> record(std::string_view name, Fields... fields) {
  return {name, {fields...}};
}

template <class T>
concept Record = requires { T::json_record(); };

}  // namespace quarn::json
