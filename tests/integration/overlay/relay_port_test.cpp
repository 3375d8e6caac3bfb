// A relay asked for any free port takes one free for TCP and UDP both, even
// when the one TCP offers first is taken for UDP. The relay runs in network
// namespaces of its own whose ephemeral range is two ports, one of them held
// for UDP by the relay's own launcher: in turn each, as which of the two TCP
// offers first is the kernel's choice.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/relay_process.h"

namespace quarn::remote {
namespace {

// Its own user and network namespaces: loopback up, the ephemeral range
// narrowed, then python3 runs its first word with the rest as arguments.
constexpr const char* kIsolate =
    "exec unshare -rn /bin/sh -c 'ip link set lo up"
    " && echo \"40000 40001\" > /proc/sys/net/ipv4/ip_local_port_range"
    " && exec python3 -c \"$0\" \"$@\"' \"$0\" \"$@\"";

// Binds UDP 127.0.0.1:`port`, keeps it across exec, and becomes the relay.
std::string hold_udp(int port) {
  return "import os, socket, sys\n"
         "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
         "u.bind(('127.0.0.1', " + std::to_string(port) + "))\n"
         "u.set_inheritable(True)\n"
         "os.execv(sys.argv[1], sys.argv[1:])\n";
}

// What finds the tools: the relay's environment is otherwise empty.
std::map<std::string, std::string> tool_environment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "HOME"})
    if (const char* value = std::getenv(name)) env[name] = value;
  return env;
}

TEST(RelayPort, AnyFreePortIsOneFreeForUdpToo) {
  const std::string probe = std::string("unshare -rn sh -c '") +
                            "ip link set lo up && echo 40000 40001 > /proc/sys/net/ipv4/ip_local_port_range" +
                            " && command -v python3' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0)
    GTEST_SKIP() << "unprivileged network namespaces or python3 are not available here";
  for (const auto& [held, free] : {std::pair{40000, 40001}, std::pair{40001, 40000}}) {
    SCOPED_TRACE("UDP " + std::to_string(held) + " held");
    test::RelayProcess relay({}, "127.0.0.1:0", {"/bin/sh", "-c", kIsolate, hold_udp(held)}, tool_environment());
    EXPECT_EQ(relay.port(), free) << "out: " << relay.process().out() << "err: " << relay.process().err();
  }
}

}  // namespace
}  // namespace quarn::remote
