#pragma once
// One in-process terminal: the console and the shell it runs. Releasing the
// record closes the console, and ends a shell that still runs.

#include <cstdint>
#include <optional>

#include <memory>

#include "app/pty/local_child.h"
#include "client/output_credit.h"
#include "client/front_end.h"
#include "platform/pty.h"
#include "platform/pty_input.h"

namespace quarn::app {

struct LocalSession {
  std::optional<std::uint32_t> pid;  // the shell's, when the pty layer reports one
  platform::PtyMaster master;        // resized by pty_resize; the reader was cloned from it
  platform::PtyInput input;          // what pty_write types goes here; never waits
  // Where the page hears that input found no room; the reader holds it.
  std::weak_ptr<client::ByteChannel> channel;
  // Polled and killed when the terminal stops; its reader asks for the
  // exit status when the output ends.
  std::shared_ptr<LocalChild> child;
  // The page's credit for the output; closed when the terminal stops, so a
  // reader waiting for the page lets go.
  std::shared_ptr<client::OutputCredit> credit;
};

}  // namespace quarn::app
