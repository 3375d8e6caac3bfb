/*
 * Checks that the managed states a command declares are present, and maps each argument type to
 * the reader call that decodes it. The command templates call `check_states` first and `decode`
 * after it, so a missing state is answered before any bad argument. `decode` then reaches the
 * overloads here once per record field, until one fails.
 */
#include "app/command_decl.h"

#include "app/command_env.h"

namespace quarn::app {

namespace {

// A new `State` needs its own case here: a value that matches none falls through to false and its
// commands are refused as if it had not been registered.
bool registered(State state, const ManagedStates& states) {
  switch (state) {
    case State::terminals: return states.terminals != nullptr;
    case State::sys_monitor: return states.sys_monitor != nullptr;
    case State::app_monitor: return states.app_monitor != nullptr;
    case State::config: return states.config != nullptr;
    case State::daemon: return states.daemon != nullptr;
  }
  return false;
}

}  // namespace

// States are tested in declared order and the first null one ends the check, so a command taking
// `kManager, kDaemon` with both missing names "manager". A row without states passes.
Status check_states(const CommandRow& row, const CommandEnv& env, const ArgReader& reader) {
  for (const StateArg& s : row.states())
    if (!registered(s.state, env.states)) return reader.state_not_managed(s.key);
  return {};
}

namespace decl {

// The unnamed pointer is never read; its type alone selects the overload, as `decode` passes the
// address of the member to fill.
Result<std::string> read(const ArgReader& r, std::string_view key, std::string*) { return r.text(key); }
Result<std::optional<std::string>> read(const ArgReader& r, std::string_view key, std::optional<std::string>*) {
  return r.optional_text(key);
}
Result<bool> read(const ArgReader& r, std::string_view key, bool*) { return r.boolean(key); }
Result<std::uint16_t> read(const ArgReader& r, std::string_view key, std::uint16_t*) { return r.u16(key); }
Result<std::uint32_t> read(const ArgReader& r, std::string_view key, std::uint32_t*) { return r.u32(key); }
Result<std::uint64_t> read(const ArgReader& r, std::string_view key, std::uint64_t*) { return r.u64(key); }
Result<std::optional<std::uint64_t>> read(const ArgReader& r, std::string_view key, std::optional<std::uint64_t>*) {
  return r.optional_u64(key);
}
Result<std::optional<std::int64_t>> read(const ArgReader& r, std::string_view key, std::optional<std::int64_t>*) {
  return r.optional_i64(key);
}
Result<double> read(const ArgReader& r, std::string_view key, double*) { return r.f64(key); }
Result<PtyRef> read(const ArgReader& r, std::string_view key, PtyRef*) { return r.pty_ref(key); }
Result<std::vector<std::string>> read(const ArgReader& r, std::string_view key, std::vector<std::string>*) {
  return r.text_list(key);
}
Result<ChannelRef> read(const ArgReader& r, std::string_view key, ChannelRef*) { return r.channel(key); }
Result<std::optional<ChannelRef>> read(const ArgReader& r, std::string_view key, std::optional<ChannelRef>*) {
  return r.optional_channel(key);
}

}  // namespace decl
}  // namespace quarn::app
