#pragma once
// Which program a new terminal runs, how it is handed a start-up command,
// where it starts and how much of its output is kept. Plain functions of
// their arguments and of the environment, shared by the daemon and the
// application.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// QUARN_SHELL when it names an existing file (not a folder), then $SHELL on
// the same terms, then /bin/bash when it exists, then /bin/sh. Recomputed at
// every call.
std::string default_shell();

// How a start-up line must be quoted for `program`, by its last path
// component (either slash, ASCII case ignored, ".exe" dropped): "cmd";
// "powershell" for pwsh and powershell; "fish"; "posix" for the sh family
// (sh, bash, dash, zsh, ksh and its kin, ash, yash, posh); "other" for any
// shell whose quoting is not known, which gets no start-up line.
std::string shell_kind(std::string_view program);

// The kind of the default shell.
std::string default_shell_kind();

// False only for a program whose last path component (either slash) is,
// ignoring ASCII case, cmd, pwsh or powershell with or without ".exe".
bool is_posix_shell(std::string_view program);

// The folder a session starts in: the requested one (trimmed; "~" and "~/..."
// expanded with HOME) when it is an existing folder, otherwise HOME, without
// a test, or nothing when HOME is not set. Either as its bytes, UTF-8 or not.
std::optional<std::string> resolve_cwd(const std::optional<std::string>& requested);

// 2 MiB for a kind containing "ai", 512 KiB otherwise.
std::size_t default_ring_bytes(std::string_view kind);

}  // namespace quarn
