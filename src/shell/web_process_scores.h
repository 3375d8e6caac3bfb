#pragma once
// The window's web processes are the kernel's first choice when memory runs
// out, before the daemon and its shells, which keep their scores; among the
// web processes the largest goes first, so a pane that grows without end
// goes before the page's own view. A load may have started a process, so
// each load start asks for a scan of the window's children, on a thread of
// its own; one asked for while another waits to run is that one.

#include <atomic>
#include <memory>

#include "shell/serial_worker.h"

namespace quarn::shell {

inline constexpr const char* kWebProcessProgram = "WebKitWebProcess";

class WebProcessScores {
 public:
  WebProcessScores();
  // On the main thread, when a view's load starts.
  void after_load_start();

 private:
  std::shared_ptr<std::atomic<bool>> queued_ = std::make_shared<std::atomic<bool>>(false);
  SerialWorker worker_;  // last: its thread ends first
};

}  // namespace quarn::shell
