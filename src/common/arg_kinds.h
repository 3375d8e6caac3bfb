#pragma once
// The kinds of a command's arguments as the page sends them, shared by the
// application's declarations and the configuration's own table, which lies
// below the application and lists its keys with the same kinds.

#include <cstdint>
#include <string_view>

namespace quarn {

enum class ArgKind : std::uint8_t {
  text, opt_text, boolean, opt_bool, u16, u32, u64, opt_u64, opt_i64, f64, pty_ref, texts, channel, feathers, values,
  opt_channel
};

struct ArgInfo {
  std::string_view key;
  ArgKind kind;
};

constexpr std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text: return "text";
    case ArgKind::opt_text: return "opt_text";
    case ArgKind::boolean: return "boolean";
    case ArgKind::opt_bool: return "opt_bool";
    case ArgKind::u16: return "u16";
    case ArgKind::u32: return "u32";
    case ArgKind::u64: return "u64";
    case ArgKind::opt_u64: return "opt_u64";
    case ArgKind::opt_i64: return "opt_i64";
    case ArgKind::f64: return "f64";
    case ArgKind::pty_ref: return "pty_ref";
    case ArgKind::texts: return "texts";
    case ArgKind::channel: return "channel";
    case ArgKind::feathers: return "feathers";
    case ArgKind::values: return "values";
    case ArgKind::opt_channel: return "opt_channel";
  }
  return "?";
}

}  // namespace quarn
