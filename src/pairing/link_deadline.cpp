/*
 * Starts the link's timer on construction and settles it once; later cancels, the destructor's
 * included, repeat the first answer.
 */
#include "pairing/link_deadline.h"

namespace quarn::pairing {

LinkDeadline::LinkDeadline(std::shared_ptr<remote::Link> link, std::chrono::milliseconds limit)
    : link_(std::move(link)) {
  link_->close_after(limit);
}

bool LinkDeadline::cancel() {
  if (!link_) return fired_;
  fired_ = link_->cancel_deadline();
  link_.reset();
  return fired_;
}

}  // namespace quarn::pairing
