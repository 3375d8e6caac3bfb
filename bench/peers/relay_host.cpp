/*
 * Carries a terminal over a local socket as plain bytes, with no frames around them.
 * RelayHost::open() starts this same program again with --relay and connects to the socket that
 * run_relay() binds in the new process. There one thread copies keys to the terminal while the
 * calling thread copies output back. A relay serves one connection and ends with its terminal or
 * its viewer.
 */
#include "relay_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/local_socket.h"
#include "platform/pty.h"
#include "platform/thread.h"
#include "support/daemon_harness.h"

namespace quarn::bench {

namespace {

class RelayViewer final : public Viewer {
 public:
  explicit RelayViewer(const std::string& socket_path) : client_(socket_path), buf_(1 << 16) {}
  bool connected() const { return client_.connected(); }

  // One wait and one read, as a viewer of a terminal makes.
  Result<std::string_view> next_output(milliseconds limit) override {
    pollfd p{client_.fd(), POLLIN, 0};
    // A wait cut short by a signal counts as no output, like one that timed out.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::string_view{};
    ssize_t n = ::recv(client_.fd(), buf_.data(), buf_.size(), 0);
    if (n <= 0) return fail("the relay ended");
    return std::string_view(buf_.data(), static_cast<std::size_t>(n));
  }
  Status type(std::string_view bytes) override {
    if (!client_.send_raw(bytes)) return fail("the relay took no keys");
    return {};
  }

 private:
  test::Client client_;
  // Holds the last read; the view next_output() returns points here and the next call overwrites
  // it.
  std::vector<char> buf_;
};

std::string own_program() {
  std::error_code ec;
  // The link names the running binary even when argv[0] is relative or changed. An error gives an
  // empty text, which open() turns into a failure.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// Keys from the socket into the terminal, until the socket ends.
void carry_keys(platform::LocalStream& socket, platform::PtyWriter& terminal) {
  std::vector<std::uint8_t> buf(1 << 16);
  for (;;) {
    auto got = socket.read_some(buf);
    if (!got.ok() || *got == 0) return;
    std::string_view keys(reinterpret_cast<const char*>(buf.data()), *got);
    if (!terminal.write_all(keys).ok()) return;
  }
}

// The terminal's output onto the socket, until the terminal ends. It waits
// as the daemon's session reader does, with a limit, then reads.
void carry_output(platform::PtyReader& terminal, platform::LocalStream& socket) {
  std::vector<char> buf(4096);
  for (;;) {
    auto got = terminal.read_within(buf, std::chrono::milliseconds(1000));
    if (!got.ok()) return;
    // A quiet second is not the end, as an idle shell can stay silent for long.
    if (!got->has_value()) continue;
    if (**got == 0) return;
    // A viewer that went away ends the relay here, at the next output.
    if (!socket.write_all({reinterpret_cast<const std::uint8_t*>(buf.data()), **got}).ok()) return;
  }
}

}  // namespace

Result<std::unique_ptr<Viewer>> RelayHost::open(int index, const std::string& command) {
  std::string program = own_program();
  if (program.empty()) return fail("cannot find this program to start the relay");
  auto dir = place_.new_folder("relay");
  std::string socket = (dir / ("relay" + std::to_string(index) + ".sock")).string();
  QUARN_TRY_ASSIGN(auto relay, PtyProcess::start_quiet({program, "--relay", socket, command}, place_.env(),
                                                       (dir / "relay.log").string()));
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(socket)) {
    // Asks without waiting, so a relay that failed at start does not use up the 10 s.
    if (relay->wait_exit(milliseconds(0)) || Clock::now() >= deadline) return fail("the relay made no socket");
    std::this_thread::sleep_for(milliseconds(5));
  }
  // The host must keep the process: if it went out of scope here, its destructor would kill the
  // relay under the viewer.
  relays_.push_back(std::move(relay));
  auto viewer = std::make_unique<RelayViewer>(socket);
  if (!viewer->connected()) return fail("cannot connect to the relay");
  return std::unique_ptr<Viewer>(std::move(viewer));
}

int run_relay(const std::string& socket_path, const std::string& command) {
  platform::name_current_thread("relay-output");
  auto fail_with = [](const std::string& text) {
    // Under open() this lands in relay.log, where start_quiet() sends the errors.
    std::fprintf(stderr, "relay: %s\n", text.c_str());
    return 1;
  };
  // Bound before the terminal is opened, since open() waits for this path. A viewer that connects
  // early is queued until accept().
  auto listener = platform::LocalListener::bind(socket_path);
  if (!listener.ok()) return fail_with(listener.error());
  auto master = platform::PtyMaster::open({50, 200});
  if (!master.ok()) return fail_with(master.error());
  auto writer = master->take_writer();
  auto reader = master->clone_reader();
  if (!writer.ok() || !reader.ok()) return fail_with("no terminal ends");
  auto shell = platform::PtyCommand::from("/bin/sh", {"-c", command}, platform::current_environment(), "");
  if (!shell) return fail_with("the command holds a NUL byte");
  // The command runs before a viewer is there. Its output waits in the terminal, and a command
  // that fills the terminal's buffer stops until carry_output() reads.
  auto child = master->spawn(*shell);
  if (!child.ok()) return fail_with(child.error());
  auto socket = listener->accept();
  if (!socket.ok()) return fail_with(socket.error().text);

  // The thread borrows the socket and the writer by reference, so it must be joined before they
  // go.
  auto keys = platform::start_thread("relay-keys", "relay", [&] { carry_keys(*socket, *writer); });
  if (!keys.ok()) return fail_with(keys.error());
  carry_output(*reader, *socket);
  // The key thread may be blocked reading the socket. Shutting it down ends that read; without it
  // the join would wait until the viewer closes.
  socket->shut_down();
  keys->join();
  (void)child->terminate();
  return 0;
}

}  // namespace quarn::bench
