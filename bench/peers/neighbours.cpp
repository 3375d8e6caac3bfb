/*
 * Measures how much one session's key echo suffers from a neighbour in the same server. Each of
 * the four functions starts a fresh server, sets up an echo session running cat, and passes
 * echo_around a callback that makes the trouble. echo_around types one series of keys before the
 * callback and one after it, and returns the two medians. Whatever the callback sets going must
 * therefore still be going after it returns, so its clients are kept in the calling function.
 */
#include "neighbours.h"

#include <fstream>
#include <thread>

#include "quarn_host.h"
#include "stats.h"

namespace quarn::bench {

namespace {

constexpr std::size_t kPastePiece = 1u << 20;
constexpr int kSlowWatchers = 4;
// How long the flood runs before the keys: the watchers that read nothing
// are far behind by then (the flood moves hundreds of MiB a second).
constexpr milliseconds kFloodHead{1000};
const std::string kFlood = "yes 'a flooding line of text that nobody reads'";

// Keys before the trouble, `trouble`, then as many keys during it.
template <class Trouble>
Result<NeighbourFigures> echo_around(EchoSession& session, int keys, Trouble trouble) {
  // The order matters: the calm keys are typed before trouble() runs, and the samples are cleared
  // in between. Otherwise the second median would be taken over calm and troubled keys together.
  // An error in any step ends the measurement without figures.
  QUARN_TRY(echo_keys(session, keys));
  NeighbourFigures figures;
  figures.calm_ms = percentile(session.ms, 0.5);
  session.ms.clear();
  QUARN_TRY(trouble());
  QUARN_TRY(echo_keys(session, keys));
  figures.troubled_ms = percentile(session.ms, 0.5);
  return figures;
}

}  // namespace

Result<NeighbourFigures> quarn_paste_neighbour(Place& place, const NeighbourSizes& sizes) {
  QUARN_TRY_ASSIGN(auto daemon, QuarnDaemon::start(place));
  QUARN_TRY_ASSIGN(auto viewer, QuarnViewer::connect(*daemon));
  // The viewer moves into the echo session below, but only the owning pointer moves, not the
  // object. This reference therefore stays good for as long as `session` lives, and the paste can
  // use the same connection.
  QuarnViewer& connection = *viewer;
  const std::string stuck = uuid_for(1);
  QUARN_TRY(viewer->spawn(stuck, "term", raw_then("sleep 1000")));
  // Waited for before the second session is spawned, while the stuck session is the only one on
  // this connection that could be the one reported ready.
  QUARN_TRY(wait_ready(*viewer));
  QUARN_TRY(viewer->spawn(uuid_for(2), "term", raw_then("cat")));
  QUARN_TRY_ASSIGN(auto session, echo_session(std::unique_ptr<Viewer>(std::move(viewer))));
  auto figures = echo_around(session, sizes.keys, [&]() -> Status {
    const std::string piece(kPastePiece, 'p');
    for (std::size_t sent = 0; sent < sizes.paste_bytes; sent += piece.size()) {
      // The last piece may be shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB. The loop condition
      // keeps `sent` below the total, so the subtraction cannot wrap.
      const std::size_t n = std::min(piece.size(), sizes.paste_bytes - sent);
      if (auto typed = connection.type_into(stuck, std::string_view(piece).substr(0, n), std::chrono::seconds(10));
          !typed)
        return fail("the daemon did not take the paste: " + typed.error());
    }
    return {};
  });
  if (figures) figures->refused_bytes = connection.refused_bytes();
  return figures;
}

Result<NeighbourFigures> tmux_paste_neighbour(Place& place, const NeighbourSizes& sizes) {
  const std::string file = (place.new_folder("paste") / "paste.txt").string();
  {
    // The inner scope closes the stream, so the text is fully written out before tmux loads the
    // file.
    std::ofstream out(file, std::ios::binary);
    out << std::string(sizes.paste_bytes, 'p');
  }
  QUARN_TRY_ASSIGN(auto server, TmuxServer::start(place));
  QUARN_TRY(server->new_session("stuck", raw_then("sleep 1000")));
  {
    // Its terminal must be raw before the paste, or the line discipline
    // would throw the paste away instead of holding it.
    QUARN_TRY_ASSIGN(auto look, start_terminal(server->attach_argv("stuck"), server->env()));
    QUARN_TRY(wait_ready(*look));
  }
  QUARN_TRY(server->new_session("echo", raw_then("cat")));
  QUARN_TRY_ASSIGN(auto session, echo_session(start_terminal(server->attach_argv("echo"), server->env())));
  return echo_around(session, sizes.keys, [&] { return server->paste_file("stuck", file); });
}

Result<NeighbourFigures> quarn_flood_neighbour(Place& place, const NeighbourSizes& sizes) {
  QUARN_TRY_ASSIGN(auto daemon, QuarnDaemon::start(place));
  QUARN_TRY_ASSIGN(auto viewer, QuarnViewer::connect(*daemon));
  QUARN_TRY(viewer->spawn(uuid_for(1), "term", raw_then("cat")));
  QUARN_TRY_ASSIGN(auto session, echo_session(std::unique_ptr<Viewer>(std::move(viewer))));
  // Declared outside the callback because the second key series runs after the callback has
  // returned. Watchers local to it would be closed by then, and the echo would be measured without
  // them.
  std::vector<std::unique_ptr<QuarnViewer>> slow;
  return echo_around(session, sizes.keys, [&]() -> Status {
    const std::string flood = uuid_for(2);
    QUARN_TRY_ASSIGN(auto spawner, QuarnViewer::connect(*daemon));
    QUARN_TRY(spawner->spawn(flood, "term", kFlood));
    // The connection that spawned the flood counts as the first slow watcher, so the loop below
    // adds three more to reach four.
    slow.push_back(std::move(spawner));
    while (slow.size() < kSlowWatchers) {
      QUARN_TRY_ASSIGN(auto watcher, QuarnViewer::connect(*daemon));
      // Only the sending is checked. Waiting for an answer would mean reading from a client that
      // has to stay unread.
      if (!watcher->send_attach(flood)) return fail("Attach not sent");
      slow.push_back(std::move(watcher));
    }
    std::this_thread::sleep_for(kFloodHead);
    return Status{};
  });
}

Result<NeighbourFigures> tmux_flood_neighbour(Place& place, const NeighbourSizes& sizes) {
  QUARN_TRY_ASSIGN(auto server, TmuxServer::start(place));
  QUARN_TRY(server->new_session("echo", raw_then("cat")));
  QUARN_TRY_ASSIGN(auto session, echo_session(start_terminal(server->attach_argv("echo"), server->env())));
  std::vector<std::unique_ptr<Viewer>> slow;
  return echo_around(session, sizes.keys, [&]() -> Status {
    // Created inside the callback, so the calm keys are typed while no flood exists. The session
    // starts detached, and all four watchers are attached by the loop.
    QUARN_TRY(server->new_session("flood", kFlood));
    while (slow.size() < kSlowWatchers) {
      QUARN_TRY_ASSIGN(auto watcher, start_terminal(server->attach_argv("flood"), server->env()));
      slow.push_back(std::move(watcher));
    }
    std::this_thread::sleep_for(kFloodHead);
    return Status{};
  });
}

}  // namespace quarn::bench
