#pragma once
// One command as one declaration: its name, where it runs, the managed
// states it takes first, its argument record and its body. The record lists
// its keys in decoding order with the JSON codec's `json::field`s; each
// member's type is its kind, read with the argument reader's texts. The
// dispatcher, the signature tests and the list of commands the page is
// checked against all read the same declarations.
//
//   struct WriteArgs {
//     PtyRef id;
//     std::string data;
//     static constexpr auto json_record() {
//       return json::record("pty_write", json::field("id", &WriteArgs::id), json::field("data", &WriteArgs::data));
//     }
//   };
//   BodyResult write(CommandEnv& env, WriteArgs args);
//   declare<WriteArgs, write>("pty_write", Runs::task, {kManager, kDaemon})

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/arg_reader.h"
#include "app/command_call.h"
#include "common/arg_kinds.h"
#include "json/record.h"

namespace quarn::app {

struct CommandEnv;

// Where a body runs. Nothing that can wait (a socket, a daemon or node
// request, a dial, a file system, another thread's lock) runs `here`: the
// caller is the window's main thread.
enum class Runs {
  here,         // on the calling thread, to its end; it never waits
  task,         // a thread of the shared runtime's blocking pool, in no
                // set order: a body that waits holds only its own thread
  config_line,  // the same, one after another in call order with the
                // other configuration commands
  local_line,   // the same, in call order with its own kind
};

// A managed state a command takes before its arguments, and the key its
// refusal names.
enum class State : std::uint8_t { terminals, sys_monitor, app_monitor, config, daemon };
struct StateArg {
  State state;
  std::string_view key;
};
inline constexpr StateArg kManager{State::terminals, "manager"};
inline constexpr StateArg kDaemon{State::daemon, "daemon"};
inline constexpr StateArg kConfig{State::config, "config"};

// An argument's kind as the page sends it.
using quarn::ArgInfo;
using quarn::ArgKind;
using quarn::arg_kind_name;

struct CommandRow;
using RunBody = BodyResult (*)(const CommandRow& row, CommandEnv& env, const CommandCall& call);
using StartBody = void (*)(const CommandRow& row, CommandEnv& env, const CommandCall& call, AnswerSink sink);

struct CommandRow {
  static constexpr std::size_t kMostStates = 3;

  std::string_view name;
  Runs runs;
  // The body answers when it returns...
  RunBody run = nullptr;
  // ...or, for the few that hand work on, through the sink later.
  StartBody start = nullptr;
  std::array<StateArg, kMostStates> state_slots{};
  std::uint8_t state_count = 0;
  // The JSON arguments in decoding order; empty for a command that reads
  // none or reads them by hand.
  std::span<const ArgInfo> args;

  constexpr std::span<const StateArg> states() const { return {state_slots.data(), state_count}; }
};

// The first managed state of `row` the start-up never registered.
Status check_states(const CommandRow& row, const CommandEnv& env, const ArgReader& reader);

namespace decl {

template <class M>
struct Kind;
template <> struct Kind<std::string> { static constexpr ArgKind value = ArgKind::text; };
template <> struct Kind<std::optional<std::string>> { static constexpr ArgKind value = ArgKind::opt_text; };
template <> struct Kind<bool> { static constexpr ArgKind value = ArgKind::boolean; };
template <> struct Kind<std::uint16_t> { static constexpr ArgKind value = ArgKind::u16; };
template <> struct Kind<std::uint32_t> { static constexpr ArgKind value = ArgKind::u32; };
template <> struct Kind<std::uint64_t> { static constexpr ArgKind value = ArgKind::u64; };
template <> struct Kind<std::optional<std::uint64_t>> { static constexpr ArgKind value = ArgKind::opt_u64; };
template <> struct Kind<std::optional<std::int64_t>> { static constexpr ArgKind value = ArgKind::opt_i64; };
template <> struct Kind<double> { static constexpr ArgKind value = ArgKind::f64; };
template <> struct Kind<PtyRef> { static constexpr ArgKind value = ArgKind::pty_ref; };
template <> struct Kind<std::vector<std::string>> { static constexpr ArgKind value = ArgKind::texts; };
template <> struct Kind<ChannelRef> { static constexpr ArgKind value = ArgKind::channel; };
template <> struct Kind<std::optional<ChannelRef>> { static constexpr ArgKind value = ArgKind::opt_channel; };

Result<std::string> read(const ArgReader& r, std::string_view key, std::string*);
Result<std::optional<std::string>> read(const ArgReader& r, std::string_view key, std::optional<std::string>*);
Result<bool> read(const ArgReader& r, std::string_view key, bool*);
Result<std::uint16_t> read(const ArgReader& r, std::string_view key, std::uint16_t*);
Result<std::uint32_t> read(const ArgReader& r, std::string_view key, std::uint32_t*);
Result<std::uint64_t> read(const ArgReader& r, std::string_view key, std::uint64_t*);
Result<std::optional<std::uint64_t>> read(const ArgReader& r, std::string_view key, std::optional<std::uint64_t>*);
Result<std::optional<std::int64_t>> read(const ArgReader& r, std::string_view key, std::optional<std::int64_t>*);
Result<double> read(const ArgReader& r, std::string_view key, double*);
Result<PtyRef> read(const ArgReader& r, std::string_view key, PtyRef*);
Result<std::vector<std::string>> read(const ArgReader& r, std::string_view key, std::vector<std::string>*);
Result<ChannelRef> read(const ArgReader& r, std::string_view key, ChannelRef*);
Result<std::optional<ChannelRef>> read(const ArgReader& r, std::string_view key, std::optional<ChannelRef>*);

template <class Args>
constexpr auto arg_infos() {
  return std::apply(
      [](const auto&... field) {
        return std::array<ArgInfo, sizeof...(field)>{
            ArgInfo{field.key, Kind<typename std::remove_cvref_t<decltype(field)>::member_type>::value}...};
      },
      Args::json_record().fields);
}
template <class Args>
inline constexpr auto kArgInfos = arg_infos<Args>();

// The record's keys one after another; the first refusal ends it.
template <class Args>
Result<Args> decode(const ArgReader& reader) {
  Args out{};
  Status status;
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if (!status) return;
          auto value = read(reader, f.key, &(out.*(f.member)));
          if (!value) status = fail(std::move(value).error());
          else out.*(f.member) = std::move(*value);
        };
        (one(field), ...);
        (void)one;
      },
      Args::json_record().fields);
  QUARN_TRY(status);
  return out;
}

template <class Args, auto Body>
BodyResult run(const CommandRow& row, CommandEnv& env, const CommandCall& call) {
  ArgReader reader(call);
  QUARN_TRY(check_states(row, env, reader));
  QUARN_TRY_ASSIGN(auto args, decode<Args>(reader));
  return Body(env, std::move(args));
}

template <class Args, auto Body>
void start(const CommandRow& row, CommandEnv& env, const CommandCall& call, AnswerSink sink) {
  ArgReader reader(call);
  Status states = check_states(row, env, reader);
  if (!states) return sink(CommandAnswer::error(std::move(states).error()));
  auto args = decode<Args>(reader);
  if (!args) return sink(CommandAnswer::error(std::move(args).error()));
  Body(env, std::move(*args), call, std::move(sink));
}

constexpr void set_states(CommandRow& row, std::initializer_list<StateArg> states) {
  for (const StateArg& s : states) row.state_slots[row.state_count++] = s;
}

}  // namespace decl

// A command that has no JSON arguments.
struct NoArgs {
  static constexpr auto json_record() { return json::record("NoArgs"); }
};

// A command whose body answers when it returns: BodyResult Body(CommandEnv&, Args).
template <class Args, auto Body>
constexpr CommandRow declare(std::string_view name, Runs runs, std::initializer_list<StateArg> states = {}) {
  CommandRow row{name, runs, &decl::run<Args, Body>, nullptr};
  decl::set_states(row, states);
  row.args = decl::kArgInfos<Args>;
  return row;
}

// A command that answers through the sink later:
// void Body(CommandEnv&, Args, const CommandCall&, AnswerSink).
template <class Args, auto Body>
constexpr CommandRow declare_start(std::string_view name, Runs runs, std::initializer_list<StateArg> states = {}) {
  CommandRow row{name, runs, nullptr, &decl::start<Args, Body>};
  decl::set_states(row, states);
  row.args = decl::kArgInfos<Args>;
  return row;
}

}  // namespace quarn::app
