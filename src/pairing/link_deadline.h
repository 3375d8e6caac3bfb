#pragma once
// Closes an overlay link unless cancelled within a limit, so a wait on a
// peer that never answers ends: the blocked read returns once the link is
// closed.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "remote/overlay_endpoint.h"

namespace quarn::pairing {

class LinkDeadline {
 public:
  LinkDeadline(std::shared_ptr<remote::Link> link, std::chrono::milliseconds limit);
  ~LinkDeadline() { cancel(); }
  LinkDeadline(const LinkDeadline&) = delete;
  LinkDeadline& operator=(const LinkDeadline&) = delete;
  // True when the limit had passed and the link was closed.
  bool cancel();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace quarn::pairing
