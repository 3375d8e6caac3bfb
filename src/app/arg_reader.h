#pragma once
// Reads a command's arguments out of its call, one key at a time in the
// order the command declares them, with the texts the page receives for a
// raw body, a missing key or a value of the wrong kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel_ref.h"
#include "app/command_call.h"
#include "app/pty/pty_ref.h"
#include "base/result.h"

namespace quarn::app {

class ArgReader {
 public:
  explicit ArgReader(const CommandCall& call) : call_(call) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<PtyRef> pty_ref(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<ChannelRef> channel(std::string_view key) const;
  Result<std::optional<ChannelRef>> optional_channel(std::string_view key) const;

  // A managed state the start-up never registered.
  Unexpected<std::string> state_not_managed(std::string_view key) const;

 private:
  // The key's value; null when it is absent; the raw-body failure when the
  // call carried bytes.
  Result<const json::SortedValue*> lookup(std::string_view key) const;
  Unexpected<std::string> invalid(std::string_view key, std::string_view why) const;
  template <class T, class Convert>
  Result<T> required(std::string_view key, Convert convert) const;
  template <class T, class Convert>
  Result<std::optional<T>> optional(std::string_view key, Convert convert) const;

  const CommandCall& call_;
};

}  // namespace quarn::app
