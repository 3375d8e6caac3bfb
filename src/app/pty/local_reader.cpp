#include <chrono>
#include <thread>
#include <vector>

#include "app/pty/pty_ref.h"
#include "app/pty/terminal_manager.h"

namespace quarn::app {
namespace {

// The output ends as the shell's last hold on its console goes, a moment
// before the shell itself has ended; one that lives on without its console
// past this gets no status.
std::optional<int> exit_status_after_output(LocalChild& child) {
  const auto deadline = std::chrono::steady_clock::now() + kExitStatusWait;
  for (;;) {
    if (auto code = child.ended()) return code;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kStopPoll);
  }
}

// How long one wait for the page's queue lasts before the reader looks
// whether its terminal has stopped meanwhile.
constexpr auto kRoomPatience = std::chrono::milliseconds(250);

// The page's queue may be full: the bytes are kept and sent once it has
// room, as the console is kept waiting meanwhile. False when the page has
// gone or the terminal stopped.
bool send_when_room(client::ByteChannel& channel, const client::OutputCredit* credit,
                    std::span<const std::uint8_t> bytes) {
  while (!channel.send(bytes)) {
    if (credit && credit->closed()) return false;
    if (!channel.wait_for_room(bytes.size(), kRoomPatience)) return false;
  }
  return true;
}

}  // namespace

// The body of a terminal's reader thread. It never touches the table, so a
// stop never waits for it and it never waits for a stop.
void local_reader_loop(platform::PtyReader reader, client::ByteChannelPtr channel,
                       std::shared_ptr<client::OutputCredit> credit, std::shared_ptr<LocalChild> child,
                       std::uint64_t id, client::EventSinkPtr events) {
  std::vector<char> buffer(kLocalReadBuffer);
  for (;;) {
    // No ring stands behind this terminal: while the page is behind, the
    // console is not read, and the shell waits as under a slow terminal.
    if (credit && !credit->wait_for_room()) break;
    auto n = reader.read(buffer);
    if (!n || *n == 0) break;  // a read error ends the output as its end does
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer.data()), *n);
    // Counted before they go: the page may parse and report them first.
    if (credit) credit->add_sent(bytes.size());
    if (!channel || !send_when_room(*channel, credit.get(), bytes)) break;
  }
  channel.reset();
  if (!events) return;
  const std::int64_t ended_at = client::ended_at_now();
  // As a daemon session's end: the status first, then the end itself.
  const std::string ref = pty_ref_json(PtyRef{id});
  if (auto code = exit_status_after_output(*child)) {
    events->emit(client::kPtyExitStatusEvent, "{\"id\":" + ref + ",\"code\":" + std::to_string(*code) +
                                                  ",\"endedAt\":" + std::to_string(ended_at) + "}");
  }
  events->emit(client::kPtyExitEvent, ref);
}

}  // namespace quarn::app
