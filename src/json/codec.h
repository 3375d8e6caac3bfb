#pragma once
// Which reader and writer serve a C++ type: records by their json_record(),
// types with json_read/json_write hooks (found by argument-dependent lookup,
// so another module adds a mapping beside its own type), then the built-in
// scalars and containers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/record_io.h"
#include "json/writer.h"

namespace quarn::json {

template <class T>
concept HasReadHook = requires(Reader& r, T& v) {
  { json_read(r, v) } -> std::same_as<Status>;
};
template <class T>
concept HasWriteHook = requires(Writer& w, const T& v) { json_write(w, v); };

namespace detail {

// Built-in mappings; the primary template marks a type that has none.
template <class T>
struct Codec {
  static constexpr bool none = true;
};

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Codec<T> {
  static Status read(Reader& r, T& out) { return r.read_integer(out); }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>)
      w.i64(v);
    else
      w.u64(v);
  }
};

template <>
struct Codec<double> {
  static Status read(Reader& r, double& out) { return r.read_f64(out); }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
  static Status read(Reader& r, float& out) { return r.read_f32(out); }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& out) { return r.read_string(out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(Reader& r, std::optional<T>& out) {
    if (r.peek_is_null()) {
      out.reset();
      return r.read_null();
    }
    return read_value(r, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      write_value(w, *v);
    else
      w.null();
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Status read(Reader& r, std::vector<T, A>& out) {
    out.clear();
    return r.read_compound("a sequence", {}, nullptr, [&](std::string&) -> Status {
      bool first = true;
      for (;;) {
        bool has = false;
        QUARN_TRY(r.next_element(first, has));
        if (!has) return {};
        T item{};
        QUARN_TRY(read_value(r, item));
        out.push_back(std::move(item));
      }
    });
  }
  static void write(Writer& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& item : v) write_value(w, item);
    w.end_array();
  }
};

// Text keys in ascending byte order; a repeated key keeps its last value.
template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  static Status read(Reader& r, std::map<std::string, T, C, A>& out) {
    out.clear();
    return r.read_compound("a map", {}, [&](std::string&) -> Status {
      bool first = true;
      for (;;) {
        std::string_view key;
        bool has = false;
        QUARN_TRY(r.next_key(first, key, has));
        if (!has) return {};
        std::string owned(key);
        QUARN_TRY(r.expect_colon());
        T item{};
        QUARN_TRY(read_value(r, item));
        out.insert_or_assign(std::move(owned), std::move(item));
      }
    }, nullptr);
  }
  static void write(Writer& w, const std::map<std::string, T, C, A>& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      write_value(w, item);
    }
    w.end_object();
  }
};

}  // namespace detail

template <class T>
concept HasBuiltinCodec = !requires { detail::Codec<T>::none; };

// Built-in types come before hooks, so that a hook taking some type that
// converts implicitly from, say, double never captures the built-in mapping.
// Reads one value of T; `out` is overwritten entirely.
template <class T>
Status read_value(Reader& r, T& out) {
  if constexpr (Record<T>)
    return read_record(r, out);
  else if constexpr (HasBuiltinCodec<T>)
    return detail::Codec<T>::read(r, out);
  else if constexpr (HasReadHook<T>)
    return json_read(r, out);
  else
    static_assert(sizeof(T) == 0, "no JSON mapping: give the type json_record() or json_read/json_write hooks");
}

template <class T>
void write_value(Writer& w, const T& value) {
  if constexpr (Record<T>)
    write_record(w, value);
  else if constexpr (HasBuiltinCodec<T>)
    detail::Codec<T>::write(w, value);
  else if constexpr (HasWriteHook<T>)
    json_write(w, value);
  else
    static_assert(sizeof(T) == 0, "no JSON mapping: give the type json_record() or json_read/json_write hooks");
}

template <class T>
Status Reader::read(T& out) {
  return read_value(*this, out);
}

}  // namespace quarn::json
