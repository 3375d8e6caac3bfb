#include "pairing/link_deadline.h"

#include "platform/thread.h"

namespace quarn::pairing {

LinkDeadline::LinkDeadline(std::shared_ptr<remote::Link> link, std::chrono::milliseconds limit) {
  auto started = platform::start_thread("quarn-link-wait", "pairing", [this, link, limit] {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
      fired_ = true;
      link->close();
    }
  });
  // Without the watching thread the wait would have no bound: end it now.
  if (started.ok()) {
    thread_ = std::move(*started);
  } else {
    fired_ = true;
    link->close();
  }
}

bool LinkDeadline::cancel() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace quarn::pairing
