#pragma once

#include <string>
#include <vector>

namespace quarn::node {

// The whole `quarnd` program; returns its exit code. Errors go to standard
// error as "quarnd: {}" lines.
int node_main(const std::vector<std::string>& args);

}  // namespace quarn::node
