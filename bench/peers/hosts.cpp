/*
 * Puts the measured systems behind one Host interface, so the benchmark can open a session in each
 * of them in the same way. make_host picks the implementation: tmux and Quarn get one running
 * server before the host exists, while screen and dtach start a server process per session inside
 * open(). For the three multiplexers, open() must go in order: start the session's program, make
 * sure its server can be reached, then attach a terminal whose Viewer goes to the caller.
 * wait_socket is the gate between starting a server and using it.
 */
#include "hosts.h"

#include <thread>

#include "quarn_host.h"
#include "relay_host.h"

namespace quarn::bench {

namespace {

// Waits for a server's socket (any entry of `dir` named `name` or ending in
// ".name", as screen names its sockets) to appear.
Status wait_socket(const std::filesystem::path& dir, const std::string& name, PtyProcess& server) {
  // The steady clock limit covers the whole wait. A folder that cannot be listed sets ec and gives
  // an empty range, so it counts as "not there yet" and is tried again.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::string file = entry.path().filename().string();
      // For the name "s1" both "s1" and "4711.s1" match, but "4711.s11" does not, because the dot
      // has to stand right before the name.
      if (file == name || (file.size() > name.size() && file.ends_with("." + name))) return {};
    }
    // Looked at after the folder, so a server that dies at startup is reported at once instead of
    // after the full ten seconds.
    if (server.wait_exit(milliseconds(0))) return fail("the server ended before its socket appeared");
    std::this_thread::sleep_for(milliseconds(5));
  }
  return fail("no socket " + name + " in " + dir.string());
}

// The baseline with no server: the command runs straight on the viewer's own terminal, so the
// index has nothing to name. It keeps only a reference, so the Place must outlive the host.
class RawHost final : public Host {
 public:
  explicit RawHost(Place& place) : place_(place) {}
  Result<std::unique_ptr<Viewer>> open(int, const std::string& command) override {
    return start_terminal({"/bin/sh", "-c", command}, place_.env());
  }
  bool passes_bytes() const override { return true; }

 private:
  Place& place_;
};

// The peers keep the finished session on screen, so its last lines are
// drawn before anything is torn down.
std::string kept_open(const std::string& command) { return command + "; exec sleep 600"; }

// One server carries all sessions, which is why this host can name a single server_pid. The
// session is created detached first and attached second, since attaching needs an existing target.
class TmuxHost final : public Host {
 public:
  explicit TmuxHost(std::unique_ptr<TmuxServer> server) : server_(std::move(server)) {}
  Result<std::unique_ptr<Viewer>> open(int index, const std::string& command) override {
    std::string name = "s" + std::to_string(index);
    QUARN_TRY(server_->new_session(name, kept_open(command)));
    return start_terminal(server_->attach_argv(name), server_->env());
  }
  std::optional<int> server_pid() const override { return server_->pid(); }

 private:
  std::unique_ptr<TmuxServer> server_;
};

// Every screen session is a server process of its own.
class ScreenHost final : public Host {
 public:
  // dir_ is declared before env_ and so is ready when env_ is built from it. Server and client
  // share this environment; without the same SCREENDIR, the client would look for the session in
  // another folder.
  explicit ScreenHost(Place& place) : dir_(place.new_folder("screen")), env_(place.env({"SCREENDIR=" + dir_.string()})) {}
  Result<std::unique_ptr<Viewer>> open(int index, const std::string& command) override {
    std::string name = "s" + std::to_string(index);
    // With -D -m screen starts detached but does not fork, so the process started here is the
    // session's server itself and wait_socket can notice its end. The empty configuration file
    // keeps the user's own settings out.
    auto server = PtyProcess::start(
        {"screen", "-D", "-m", "-S", name, "-c", "/dev/null", "/bin/sh", "-c", kept_open(command)}, env_);
    if (!server) return fail(server.error());
    QUARN_TRY(wait_socket(dir_, name, **server));
    // The host takes the server over only once its socket is there; on an earlier return the local
    // pointer still owns it.
    servers_.push_back(std::move(*server));
    // -A fits the window to the attaching terminal, as tmux and dtach do.
    return start_terminal({"screen", "-A", "-r", name}, env_);
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> env_;
  std::vector<std::unique_ptr<PtyProcess>> servers_;
};

class DtachHost final : public Host {
 public:
  explicit DtachHost(Place& place) : dir_(place.new_folder("dtach")), env_(place.env()) {}
  Result<std::unique_ptr<Viewer>> open(int index, const std::string& command) override {
    std::string name = "s" + std::to_string(index);
    std::string socket = (dir_ / name).string();
    // -N keeps dtach in the foreground, so this process is the server and its early end can be
    // noticed.
    auto server = PtyProcess::start({"dtach", "-N", socket, "-z", "/bin/sh", "-c", kept_open(command)}, env_);
    if (!server) return fail(server.error());
    QUARN_TRY(wait_socket(dir_, name, **server));
    servers_.push_back(std::move(*server));
    // -E and -z turn off the detach and suspend keys, so those keys reach the program; "-r none"
    // asks for no redraw on attaching.
    return start_terminal({"dtach", "-a", socket, "-E", "-z", "-r", "none"}, env_);
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> env_;
  std::vector<std::unique_ptr<PtyProcess>> servers_;
};

}  // namespace

// The texts are also the keys under which peers_main files its figures. Its attach rows spell
// "Quarn" and "tmux" out by hand, so a change here must be made there too, or one system's figures
// split over two names.
std::string_view name_of(System system) {
  switch (system) {
    case System::raw: return "raw pty";
    case System::relay: return "relay";
    case System::quarn: return "Quarn";
    case System::tmux: return "tmux";
    case System::screen: return "screen";
    case System::dtach: return "dtach";
  }
  return "?";
}

Result<std::unique_ptr<TmuxServer>> TmuxServer::start(Place& place) {
  auto dir = place.new_folder("tmux");
  std::string socket = (dir / "tmux.sock").string();
  auto env = place.env();
  // -D keeps the server a child of ours instead of a daemon.
  auto process = PtyProcess::start_quiet({"tmux", "-S", socket, "-f", "/dev/null", "-D"}, env,
                                         (dir / "server.log").string());
  if (!process) return fail(process.error());
  QUARN_TRY(wait_socket(dir, "tmux.sock", **process));
  // From here the object owns the process, so a failing set-option below still ends the server
  // through the destructor.
  std::unique_ptr<TmuxServer> server(new TmuxServer(socket, env, std::move(*process)));
  // No status line: the pane is the whole 200 x 50 screen, as on the other paths.
  auto set = run_tool({"tmux", "-S", socket, "set-option", "-g", "status", "off"}, env);
  if (!set) return fail(set.error());
  return server;
}

// Asks the server to quit, then kills it if it has not gone within two seconds. The result of the
// request is dropped because the wait that follows decides either way.
TmuxServer::~TmuxServer() {
  (void)run_tool({"tmux", "-S", socket_, "kill-server"}, env_, std::chrono::seconds(5));
  if (!process_->wait_exit(std::chrono::seconds(2))) process_->kill();
}

Status TmuxServer::new_session(const std::string& name, const std::optional<std::string>& command) {
  std::vector<std::string> argv = {"tmux", "-S", socket_, "new-session", "-d", "-s", name, "-x", "200", "-y", "50"};
  // The whole shell text goes as a single argument, which tmux hands to a shell. Without it tmux
  // starts its default shell.
  if (command) argv.push_back(*command);
  QUARN_TRY(run_tool(argv, env_));
  return {};
}

std::vector<std::string> TmuxServer::attach_argv(const std::string& name) const {
  return {"tmux", "-S", socket_, "attach-session", "-t", name};
}

// Two client calls in a fixed order: the file is loaded into the server's buffer "bench", then
// that buffer is pasted. A later call reuses the name and so replaces the text.
Status TmuxServer::paste_file(const std::string& name, const std::string& file) {
  QUARN_TRY(run_tool({"tmux", "-S", socket_, "load-buffer", "-b", "bench", file}, env_));
  QUARN_TRY(run_tool({"tmux", "-S", socket_, "paste-buffer", "-b", "bench", "-t", name}, env_));
  return {};
}

// Only Quarn and tmux can fail here, as their servers start now; for the others a program that
// does not start shows up as an error from open().
Result<std::unique_ptr<Host>> make_host(System system, Place& place) {
  switch (system) {
    case System::raw: return std::unique_ptr<Host>(new RawHost(place));
    case System::relay: return std::unique_ptr<Host>(new RelayHost(place));
    case System::quarn: {
      QUARN_TRY_ASSIGN(auto daemon, QuarnDaemon::start(place));
      return std::unique_ptr<Host>(new QuarnHost(std::move(daemon)));
    }
    case System::tmux: {
      QUARN_TRY_ASSIGN(auto server, TmuxServer::start(place));
      return std::unique_ptr<Host>(new TmuxHost(std::move(server)));
    }
    case System::screen: return std::unique_ptr<Host>(new ScreenHost(place));
    case System::dtach: return std::unique_ptr<Host>(new DtachHost(place));
  }
  return fail("unknown system");
}

}  // namespace quarn::bench
