#pragma once
// Decoding of a command's arguments from the call's JSON object, key by key,
// in the declared order, with the texts the front-end receives for a missing
// or mistyped argument.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "config/project_records.h"
#include "json/sorted_value.h"

namespace quarn::config {

// One argument: its key in the call's object and the member it fills. The
// member's type is its kind: text, optional text, bool, optional bool, list
// of text, list of feathers or list of JSON values.
template <class Args, class M>
struct ArgSpec {
  std::string_view key;
  M Args::*member;
};
template <class Args, class M>
constexpr ArgSpec<Args, M> arg(std::string_view key, M Args::*member) {
  return {key, member};
}
template <class... Specs>
constexpr std::tuple<Specs...> args(Specs... specs) {
  return {specs...};
}

// Converts one present value by kind; the text is the reader's description.
Status decode_arg(const json::SortedValue& value, std::string& out);
Status decode_arg(const json::SortedValue& value, bool& out);
Status decode_arg(const json::SortedValue& value, std::vector<std::string>& out);
Status decode_arg(const json::SortedValue& value, std::vector<FeatherState>& out);
Status decode_arg(const json::SortedValue& value, std::vector<json::SortedValue>& out);
template <class T>
Status decode_arg(const json::SortedValue& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  QUARN_TRY(decode_arg(value, inner));
  out = std::move(inner);
  return {};
}

// A pane object or array read by the project file's rules; texts carry no
// position.
Result<FeatherState> feather_from_value(const json::SortedValue& value);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// `args` is the call's JSON value, or null when the call carried raw bytes.
template <class Args>
Result<Args> decode_args(std::string_view command, const json::SortedValue* call) {
  Args out{};
  Status status;
  std::apply(
      [&](const auto&... spec) {
        auto one = [&](const auto& s) {
          if (!status) return;
          using M = std::remove_reference_t<decltype(out.*(s.member))>;
          auto refuse = [&](const std::string& why) {
            status = fail("invalid args `" + std::string(s.key) + "` for command `" +
                          std::string(command) + "`: " + why);
          };
          if (!call) {
            refuse("command " + std::string(command) + " expected a value for key " +
                   std::string(s.key) + " but the IPC call used a bytes payload");
            return;
          }
          const json::SortedValue* value = call->member(s.key);
          if (!value) {
            if constexpr (!is_optional<M>::value)
              refuse("command " + std::string(command) + " missing required key " +
                     std::string(s.key));
            return;
          }
          Status decoded = decode_arg(*value, out.*(s.member));
          if (!decoded) refuse(decoded.error());
        };
        (one(spec), ...);
        (void)one;
      },
      Args::command_args());
  QUARN_TRY(status);
  return out;
}

}  // namespace quarn::config
