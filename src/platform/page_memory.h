#pragma once
// Memory taken from the system in whole pages, for buffers that are large,
// mostly untouched, and worth giving back: a page costs resident memory only
// once it is written, and release returns every page at once (the heap keeps
// what is freed in its middle, so an idle buffer there stays resident).

#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace quarn::platform {

class PageMemory {
 public:
  PageMemory() = default;
  // At least `bytes` (rounded up to whole pages), zero-filled on first touch.
  static Result<PageMemory> map(std::size_t bytes);
  PageMemory(PageMemory&& other) noexcept;
  PageMemory& operator=(PageMemory&& other) noexcept;
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;
  ~PageMemory() { release(); }

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void release();

 private:
  PageMemory(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quarn::platform
