/*
 * fail() wraps an error in Unexpected, which converts implicitly into whatever Result the
 * enclosing function returns, so one error can cross between Results of different value types. The
 * primary Result keeps value or error in a variant; the void form keeps an error and a flag.
 * Callers test ok() before reaching for value() or error(), since only an assert checks that
 * order. The QUARN_TRY macros make the test and return early with the moved error.
 */
#pragma once
// Failures travel as values: a Result holds either a value or an error.
// The error type defaults to a text, which is what most callers report.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarn {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
// Literals and const char* constants pick this overload over the template, so the error owns its
// characters; text must not be null.
inline Unexpected<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Takes what T can be built from, such as a literal for Result<std::string>; Result itself is
  // excluded so that copies and moves keep their own constructors.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  // The reference points into this Result and must be used before it ends.
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  // Read by index, not type: in Result<std::string> both alternatives are std::string.
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : error_(E(std::move(u.error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  E error_{};
  // Kept apart from the error, so a failure with an empty text still counts as one.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quarn

// Propagates a failed Result out of the calling function, keeping its error.
#define QUARN_TRY(expr)                                            \
  do {                                                             \
    auto&& quarn_try_result_ = (expr);                             \
    if (!quarn_try_result_.ok())                                   \
      return ::quarn::fail(std::move(quarn_try_result_).error());  \
  } while (0)

#define QUARN_TRY_CONCAT_(a, b) a##b
#define QUARN_TRY_NAME_(line) QUARN_TRY_CONCAT_(quarn_try_value_, line)

// Declares or assigns `target` from a Result's value, or propagates its
// error out of the calling function: QUARN_TRY_ASSIGN(auto path, find());
#define QUARN_TRY_ASSIGN(target, expr)                                      \
  auto&& QUARN_TRY_NAME_(__LINE__) = (expr);                                \
  if (!QUARN_TRY_NAME_(__LINE__).ok())                                      \
    return ::quarn::fail(std::move(QUARN_TRY_NAME_(__LINE__)).error());     \
  target = std::move(QUARN_TRY_NAME_(__LINE__)).value()
