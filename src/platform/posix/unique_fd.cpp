/*
 * Replaces the descriptor an object owns, closing the old one; self-assignment leaves it
 * untouched.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace quarn::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace quarn::platform
