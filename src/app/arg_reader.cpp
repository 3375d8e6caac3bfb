/*
 * Turns the JSON arguments of a command call into typed values, or into an error text naming the
 * key and the command. Each typed reader passes a converter to `required` or `optional`; these
 * fetch the value through `lookup`, convert it and wrap a converter's complaint with `invalid`.
 * Converters therefore know nothing of keys or commands and describe only the value they were
 * given.
 */
#include "app/arg_reader.h"

#include <charconv>
#include <limits>

#include "json/unexpected.h"

namespace quarn::app {
namespace {

using json::Number;
using json::SortedValue;

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

Unexpected<std::string> mismatch(const SortedValue& value, std::string_view expected) {
  return fail("invalid type: " + value.unexpected() + ", expected " + std::string(expected));
}

// Integers by the reader's rules: a fraction is the wrong type, a number
// outside the range the wrong value.
template <class Int>
Result<Int> to_integer(const SortedValue& value) {
  // The type's name for messages comes from the json code, so the wording follows the Int asked
  // for.
  constexpr std::string_view name = json::integer_name<Int>();
  if (!value.is_number()) return mismatch(value, name);
  const Number& n = value.as_number();
  auto out_of_range = [&](std::string found) {
    return fail("invalid value: " + found + ", expected " + std::string(name));
  };
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // The comparison is made in 64 bits before the cast, so nothing is cut off: for a 16-bit
      // unsigned Int, 65535 passes and 65536 is reported as out of range.
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n.u);
      return out_of_range(json::unexpected_unsigned(n.u));
    case Number::Kind::negative_integer:
      // For an unsigned Int this line is dropped at compile time, and -1 is reported as an invalid
      // value rather than wrapping round.
      if constexpr (std::is_signed_v<Int>) return static_cast<Int>(n.i);
      return out_of_range(json::unexpected_signed(n.i));
    case Number::Kind::floating: break;
  }
  return mismatch(value, name);
}

Result<std::string> to_text(const SortedValue& value) {
  if (!value.is_string()) return mismatch(value, "a string");
  return value.as_string();
}

Result<bool> to_bool(const SortedValue& value) {
  if (!value.is_bool()) return mismatch(value, "a boolean");
  return value.as_bool();
}

// Accepts all three number kinds, so a whole number needs no decimal point. Integers beyond 2^53
// may be rounded: 9007199254740993 becomes 9007199254740992.
Result<double> to_f64(const SortedValue& value) {
  if (!value.is_number()) return mismatch(value, "f64");
  const Number& n = value.as_number();
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return static_cast<double>(n.u);
    case Number::Kind::negative_integer: return static_cast<double>(n.i);
    case Number::Kind::floating: return n.f;
  }
  return n.f;
}

}  // namespace

// A null result means the header is absent, while an empty header gives a pointer to an empty
// string. The pointer refers into the call's own map and must not outlive it.
const std::string* CommandCall::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

// With key `id` and command `kill`, a missing argument reads: invalid args `id` for command
// `kill`: command kill missing required key id.
Unexpected<std::string> ArgReader::invalid(std::string_view key, std::string_view why) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + std::string(why));
}

Unexpected<std::string> ArgReader::state_not_managed(std::string_view key) const {
  return fail("state not managed for field `" + std::string(key) + "` on command `" + call_.name +
              "`. You must call `.manage()` before using this command");
}

// Separates two cases: a call without JSON arguments is an error, even for optional readers, while
// an absent key is a success holding a null pointer that the caller must test.
Result<const SortedValue*> ArgReader::lookup(std::string_view key) const {
  const SortedValue* args = call_.json_args();
  if (!args)
    return invalid(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  return args->member(key);
}

// An explicit null is not treated as missing here: it goes to the converter, which rejects it as a
// wrong type.
template <class T, class Convert>
Result<T> ArgReader::required(std::string_view key, Convert convert) const {
  QUARN_TRY_ASSIGN(auto found, lookup(key));
  if (!found) return invalid(key, "command " + call_.name + " missing required key " + std::string(key));
  Result<T> value = convert(*found);
  if (!value) return invalid(key, value.error());
  return value;
}

// Absent and null both give an empty optional, but a present value of the wrong type is still an
// error, so a caller's mistake is not taken for a default.
template <class T, class Convert>
Result<std::optional<T>> ArgReader::optional(std::string_view key, Convert convert) const {
  QUARN_TRY_ASSIGN(auto found, lookup(key));
  if (!found || found->is_null()) return std::optional<T>{};
  Result<T> value = convert(*found);
  if (!value) return invalid(key, value.error());
  return std::optional<T>(std::move(*value));
}

Result<std::string> ArgReader::text(std::string_view key) const { return required<std::string>(key, to_text); }

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  return optional<std::string>(key, to_text);
}

Result<bool> ArgReader::boolean(std::string_view key) const { return required<bool>(key, to_bool); }

Result<std::uint16_t> ArgReader::u16(std::string_view key) const {
  return required<std::uint16_t>(key, to_integer<std::uint16_t>);
}

Result<std::uint32_t> ArgReader::u32(std::string_view key) const {
  return required<std::uint32_t>(key, to_integer<std::uint32_t>);
}

Result<std::uint64_t> ArgReader::u64(std::string_view key) const {
  return required<std::uint64_t>(key, to_integer<std::uint64_t>);
}

Result<std::optional<std::uint64_t>> ArgReader::optional_u64(std::string_view key) const {
  return optional<std::uint64_t>(key, to_integer<std::uint64_t>);
}

Result<std::optional<std::int64_t>> ArgReader::optional_i64(std::string_view key) const {
  return optional<std::int64_t>(key, to_integer<std::int64_t>);
}

Result<double> ArgReader::f64(std::string_view key) const { return required<double>(key, to_f64); }

// The JSON type picks the variant: 7 is passed on as a number and "7" as text, with no conversion
// between them. Negative and fractional numbers fail like any other type.
Result<PtyRef> ArgReader::pty_ref(std::string_view key) const {
  return required<PtyRef>(key, [](const SortedValue& value) -> Result<PtyRef> {
    if (value.is_number() && value.as_number().kind == Number::Kind::unsigned_integer)
      return PtyRef(value.as_number().u);
    if (value.is_string()) return PtyRef(value.as_string());
    return fail("data did not match any variant of untagged enum PtyRef");
  });
}

Result<std::vector<std::string>> ArgReader::text_list(std::string_view key) const {
  return required<std::vector<std::string>>(key, [](const SortedValue& value) -> Result<std::vector<std::string>> {
    if (!value.is_array()) return mismatch(value, "a sequence");
    std::vector<std::string> out;
    out.reserve(value.as_array().size());
    for (const auto& element : value.as_array()) {
      // The first element that is not a string fails the whole list, so no partial list is
      // returned; the error does not say which element it was.
      QUARN_TRY_ASSIGN(auto text, to_text(element));
      out.push_back(std::move(text));
    }
    return out;
  });
}

namespace {

// The prefix is 12 characters long, so in "__CHANNEL__:42" the digits start at index 12 and the id
// is 42.
Result<ChannelRef> to_channel(const SortedValue& value) {
  if (!value.is_string()) return mismatch(value, "a string");
  std::string_view text = value.as_string();
  ChannelRef ref;
  const char* digits = text.data() + kChannelPrefix.size();
  const char* end = text.data() + text.size();
  if (text.substr(0, kChannelPrefix.size()) == kChannelPrefix && digits != end) {
    auto [stop, ec] = std::from_chars(digits, end, ref.id);
    // Both tests are needed: the error code catches a missing or too large number, and the end
    // test catches trailing text, as in "__CHANNEL__:42x", where parsing stops at the x.
    if (ec == std::errc() && stop == end) return ref;
  }
  return fail("invalid value: " + value.unexpected() + ", expected a string in the format __CHANNEL__:ID");
}

}  // namespace

Result<ChannelRef> ArgReader::channel(std::string_view key) const { return required<ChannelRef>(key, to_channel); }

Result<std::optional<ChannelRef>> ArgReader::optional_channel(std::string_view key) const {
  return optional<ChannelRef>(key, to_channel);
}

}  // namespace quarn::app
