#pragma once
// The file commands that go to a node's daemon: one request through the
// node's client, the daemon's reply handed on: each one's declaration. Each
// decodes its arguments where it is called and answers through the sink later, from the node's
// line of requests: nothing of it waits on the caller's thread.

#include <span>

#include "app/command_decl.h"

namespace quarn::app {

inline constexpr const char* kNoNodeClient = "remote file browsing requires a connected node";

std::span<const CommandRow> node_file_commands();

}  // namespace quarn::app
