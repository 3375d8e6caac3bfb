#pragma once
// Closes an overlay link unless cancelled within a limit, so a wait on a
// peer that never answers ends: the blocked read returns once the link is
// closed. The link's own timer keeps the time; no thread waits for it.

#include <chrono>
#include <memory>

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
  std::shared_ptr<remote::Link> link_;
  bool fired_ = false;
};

}  // namespace quarn::pairing
