#include <vector>

#include "app/pty/pty_ref.h"
#include "app/pty/terminal_manager.h"

namespace quarn::app {

// The body of a terminal's reader thread. It never touches the table, so a
// stop never waits for it and it never waits for a stop.
void local_reader_loop(platform::PtyReader reader, client::ByteChannelPtr channel,
                       std::shared_ptr<client::OutputCredit> credit, std::uint64_t id, client::EventSinkPtr events) {
  std::vector<char> buffer(kLocalReadBuffer);
  for (;;) {
    // No ring stands behind this terminal: while the page is behind, the
    // console is not read, and the shell waits as under a slow terminal.
    if (credit && !credit->wait_for_room()) break;
    auto n = reader.read(buffer);
    if (!n || *n == 0) break;  // a read error ends the output as its end does
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer.data()), *n);
    if (!channel || !channel->send(bytes)) break;
    if (credit) credit->add_sent(bytes.size());
  }
  channel.reset();
  if (events) events->emit(client::kPtyExitEvent, pty_ref_json(PtyRef{id}));
}

}  // namespace quarn::app
