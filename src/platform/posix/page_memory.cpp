/*
 * Hands out zero-filled, read-write memory from the kernel in whole pages. Moving a PageMemory
 * leaves the source empty, so two objects never unmap the same range.
 */
#include "platform/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.h"

namespace quarn::platform {

Result<PageMemory> PageMemory::map(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (bytes == 0 || bytes > SIZE_MAX - page) return fail(std::string("map pages: invalid size"));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays. The check
  // above keeps the sum from overflowing.
  std::size_t size = (bytes + page - 1) / page * page;
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return fail("map pages: " + os_error_text(errno));
  return PageMemory(static_cast<std::uint8_t*>(at), size);
}

PageMemory::PageMemory(PageMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageMemory& PageMemory::operator=(PageMemory&& other) noexcept {
  if (this != &other) {
    // The old mapping must go first, as the next lines overwrite the only record of it.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PageMemory::release() {
  if (!data_) return;
  ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace quarn::platform
