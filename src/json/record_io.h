/*
 * Turns the compile-time field list of a record into code that reads and writes it. read_record
 * gives read_compound one callback for the object form and one for the array form; each resets the
 * target and then fills it field by field through read_value. Syntax errors travel back as a
 * Status, while a missing, repeated or short field list returns ok and leaves its message in the
 * deferred string. write_record goes through the same list in declared order and emits an object.
 */
#pragma once
// Reading and writing records described by json_record() (see record.h).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace quarn::json {

template <class T>
Status read_value(Reader& r, T& out);
template <class T>
void write_value(Writer& w, const T& value);

namespace detail {

std::string invalid_length_message(std::size_t index, std::string_view record, std::size_t fields);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);

template <class Def, std::size_t... Is>
constexpr std::array<std::string_view, Def::size> field_keys(const Def& def, std::index_sequence<Is...>) {
  return {std::get<Is>(def.fields).key...};
}

// Def is a reference template argument, so it must name an object with static storage, which
// record_of provides. The result D::size means an unknown key; callers must test for it before
// using it as an index.
template <const auto& Def>
std::size_t field_index(std::string_view key) {
  using D = std::remove_cvref_t<decltype(Def)>;
  static constexpr auto keys = field_keys(Def, std::make_index_sequence<D::size>{});
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return D::size;
}

template <class T, class F>
Status read_field(Reader& r, T& out, const F& f) {
  return read_value(r, out.*(f.member));
}

// Turns a run-time index into a compile-time one. With index 1 the fold passes over field 0, reads
// field 1 and stops there, because the true result short-circuits the rest.
template <const auto& Def, class T, std::size_t... Is>
Status read_field_at(Reader& r, T& out, std::size_t index, std::index_sequence<Is...>) {
  Status st;
  (void)((index == Is ? (st = read_field(r, out, std::get<Is>(Def.fields)), true) : false) || ...);
  return st;
}

// Object form: keys in any order, unknown keys skipped, repeated keys refused.
template <const auto& Def, class T>
Status read_members(Reader& r, T& out, std::string& deferred) {
  using D = std::remove_cvref_t<decltype(Def)>;
  constexpr std::size_t n = D::size;
  std::array<bool, n> seen{};
  bool first = true;
  for (;;) {
    std::string_view key;
    bool has = false;
    QUARN_TRY(r.next_key(first, key, has));
    if (!has) break;
    const std::size_t index = field_index<Def>(key);
    if (index == n) {
      QUARN_TRY(r.expect_colon());
      QUARN_TRY(r.skip_value());
      continue;
    }
    if (seen[index]) {
      // The message is built before anything else is read, as key is only a view. Members already
      // read stay in out.
      deferred = duplicate_field_message(key);
      return {};
    }
    QUARN_TRY(r.expect_colon());
    QUARN_TRY(read_field_at<Def>(r, out, index, std::make_index_sequence<n>{}));
    seen[index] = true;
  }
  // At the closing brace every field without a key takes its default.
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    auto settle = [&](std::size_t i, const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      // Defaulted is tested before optional, so a defaulted optional keeps its value from T{}
      // instead of being reset. Once a message is set the later fields are passed over, so the
      // first missing field in declared order is the one named.
      if (seen[i] || !deferred.empty() || F::is_defaulted) return;
      // Must be if constexpr, since reset() does not exist for other member types.
      if constexpr (F::is_optional)
        (out.*(f.member)).reset();
      else
        deferred = missing_field_message(f.key);
    };
    (settle(Is, std::get<Is>(Def.fields)), ...);
  }(std::make_index_sequence<n>{});
  return {};
}

// Array form: element i is field i; defaulted fields may be left out at the end.
template <const auto& Def, class T>
Status read_elements(Reader& r, T& out, std::string& deferred) {
  using D = std::remove_cvref_t<decltype(Def)>;
  bool first = true;
  bool ended = false;
  Status st;
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    auto element = [&](std::size_t i, const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if (!st.ok() || !deferred.empty()) return;
      bool has = false;
      // Once the array has ended next_element is not called again; the remaining fields only go
      // through the default check below.
      if (!ended) {
        st = r.next_element(first, has);
        if (!st.ok()) return;
        ended = !has;
      }
      if (has)
        st = read_field(r, out, f);
      else if (!F::is_defaulted)
        deferred = invalid_length_message(i, Def.name, D::size);
    };
    (element(Is, std::get<Is>(Def.fields)), ...);
  }(std::make_index_sequence<D::size>{});
  return st;
}

// One constexpr object per record type, giving the Def parameters above something with a fixed
// address to refer to.
template <class T>
inline constexpr auto record_of = T::json_record();

}  // namespace detail

template <Record T>
Status read_record(Reader& r, T& out) {
  static constexpr const auto& def = detail::record_of<T>;
  return r.read_compound(
      "struct ", def.name,
      [&](std::string& deferred) {
        // Defaulted fields rely on this reset: without it a missing key would keep whatever the
        // caller had in out. A read that fails later leaves out partly filled.
        out = T{};
        return detail::read_members<def>(r, out, deferred);
      },
      [&](std::string& deferred) {
        out = T{};
        return detail::read_elements<def>(r, out, deferred);
      });
}

template <Record T>
void write_record(Writer& w, const T& value) {
  static constexpr const auto& def = detail::record_of<T>;
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          // Decided before the key is written, so a skipped member leaves no key without a value.
          if (field.skipped(value.*(field.member))) return;
          w.key(field.key);
          write_value(w, value.*(field.member));
        };
        (one(f), ...);
      },
      def.fields);
  w.end_object();
}

}  // namespace quarn::json
