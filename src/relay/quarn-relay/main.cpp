// quarn-relay: forwards overlay packets between endpoints that logged in.
//   quarn-relay [--listen HOST:PORT] [--idle-timeout-ms N] [--queue-limit-mb N]
//               [--cert PEM --key PEM]
// Prints "listening on HOST:PORT" once it serves.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "relay/relay_server.h"

namespace {

// Turns name and value pairs from the command line into RelayOptions, then hands them to
// run_relay, which blocks while the relay serves. The first bad argument ends the program through
// usage. The host sits in a global because run_relay takes a plain function pointer, so announce
// cannot capture it; main sets it before that call.
std::string g_host;

void announce(std::uint16_t port) {
  std::printf("listening on %s:%u\n", g_host.c_str(), port);
  // A piped stdout is block-buffered, so without the flush a waiting parent process would not see
  // the line.
  std::fflush(stdout);
}

int usage(const char* why) {
  std::fprintf(stderr, "quarn-relay: %s\nusage: quarn-relay [--listen HOST:PORT] "
               "[--idle-timeout-ms N] [--queue-limit-mb N] [--cert PEM --key PEM]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quarn::relay::RelayOptions options;
  options.port = 3340;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Options all take a value, so a lone last argument fails here, whether its name is known or
    // not.
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--listen") {
      // The last colon separates the port, so "[::1]:3340" gives "[::1]" and 3340; the brackets
      // are then stripped, leaving "::1" for the address parser.
      auto colon = value.rfind(':');
      if (colon == std::string::npos) return usage("--listen takes HOST:PORT");
      options.host = value.substr(0, colon);
      if (options.host.size() > 1 && options.host.front() == '[' && options.host.back() == ']')
        options.host = options.host.substr(1, options.host.size() - 2);
      char* end = nullptr;
      unsigned long port = std::strtoul(value.c_str() + colon + 1, &end, 10);
      if (*end != 0 || port > 65535) return usage("bad port");
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--idle-timeout-ms") {
      options.idle_limit = std::chrono::milliseconds(std::strtoul(value.c_str(), nullptr, 10));
      // Text without a leading number parses as 0 and is refused here.
      if (options.idle_limit.count() <= 0) return usage("bad idle timeout");
    } else if (arg == "--queue-limit-mb") {
      char* end = nullptr;
      unsigned long megabytes = std::strtoul(value.c_str(), &end, 10);
      // Fewer than 4 MiB would not hold one receiver's full queue.
      if (*end != 0 || megabytes < 4 || megabytes > 1024 * 1024) return usage("bad queue limit");
      options.queue_limit = static_cast<std::size_t>(megabytes) * 1024 * 1024;
    } else if (arg == "--cert") {
      options.cert_path = value;
    } else if (arg == "--key") {
      options.key_path = value;
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (options.cert_path.empty() != options.key_path.empty()) return usage("--cert and --key go together");
  g_host = options.host;
  auto served = quarn::relay::run_relay(options, announce);
  std::fprintf(stderr, "quarn-relay: %s\n", served.ok() ? "stopped" : served.error().c_str());
  // run_relay returns only once serving failed or ended, so the exit status is 1; usage errors
  // give 2.
  return 1;
}
