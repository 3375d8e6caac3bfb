/*
 * Turns the argument list into a command in two passes over one index: leading words choose the
 * action, then the rest is read as options. Which options are accepted depends on that action, and
 * the first argument that does not fit ends parsing with an error.
 */
#include "node/node_command.h"

#include <charconv>

namespace quarn::node {

Result<NodeCommand> parse_node_command(const std::vector<std::string>& args) {
  NodeCommand command;
  std::size_t i = 0;
  // Steps past the argument only on a match, so the alternatives below can be tried in turn.
  auto word = [&](const char* w) {
    if (i < args.size() && args[i] == w) {
      ++i;
      return true;
    }
    return false;
  };
  if (word("run")) command.action = NodeAction::run;
  else if (word("pair")) command.action = NodeAction::pair;
  else if (word("id")) command.action = NodeAction::showId;
  else if (word("help") || word("--help") || word("-h")) command.action = NodeAction::help;
  else if (word("peers")) {
    command.action = NodeAction::peersList;
    // Nothing to set: the bare `peers` already means the list, and the test has consumed the word.
    if (word("list")) {
    } else if (word("remove")) {
      if (i >= args.size() || args[i].starts_with("--")) return fail("peers remove needs a device id");
      command.action = NodeAction::peersRemove;
      command.device = args[i++];
    }
  }
  // For other actions `--relay` and `--insecure-relay` fall through to the unknown argument error.
  const bool serves = command.action == NodeAction::run || command.action == NodeAction::pair;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves `i` onto the value, and the loop's own step then passes it.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return fail("missing value after " + arg);
      return args[++i];
    };
    if (arg == "--data") {
      auto v = value();
      if (!v.ok()) return fail(std::move(v).error());
      command.data = *v;
    } else if (arg == "--relay" && serves) {
      auto v = value();
      if (!v.ok()) return fail(std::move(v).error());
      command.relay = *v;
    } else if (arg == "--insecure-relay" && serves) {
      command.insecure_relay = true;
    } else if (arg == "--ttl" && command.action == NodeAction::pair) {
      auto v = value();
      if (!v.ok()) return fail(std::move(v).error());
      long long seconds = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), seconds);
      // The end check refuses trailing text such as "60s"; a number too large for the type sets
      // `ec`.
      if (ec != std::errc() || end != v->data() + v->size() || seconds <= 0 || seconds > 7 * 24 * 3600)
        return fail("--ttl takes a number of seconds from 1 to 604800");
      command.ttl = std::chrono::seconds(seconds);
    } else {
      return fail("unknown argument " + arg);
    }
  }
  return command;
}

}  // namespace quarn::node
