// The bytes of one parameter tuple's map, zero-initialised. Small maps (the
// common case of a few two-valued parameters) live inside the object, so a
// pooled parameter tuple costs no heap block of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace orvane::vudev {

class ByteMap {
 public:
  ByteMap() = default;
  explicit ByteMap(size_t size) : size_(size) {
    if (size > kInline) heap_ = std::make_unique<uint8_t[]>(size);
  }
  ByteMap(ByteMap&& other) noexcept { *this = std::move(other); }
  ByteMap& operator=(ByteMap&& other) noexcept {
    size_ = other.size_;
    heap_ = std::move(other.heap_);
    std::memcpy(inline_, other.inline_, kInline);
    other.size_ = 0;
    return *this;
  }

  size_t size() const { return size_; }
  // Heap bytes a map of `size` bytes takes: none inside the object, else its
  // block as the allocator hands it out (rounded to 16 bytes, a 16-byte
  // header).
  static size_t heapBytes(size_t size) {
    return size > kInline ? ((size + 15) & ~size_t{15}) + 16 : 0;
  }
  size_t heapBytes() const { return heapBytes(size_); }
  uint8_t& operator[](size_t i) { return data()[i]; }
  uint8_t operator[](size_t i) const { return data()[i]; }

 private:
  static constexpr size_t kInline = 16;
  uint8_t* data() { return heap_ ? heap_.get() : inline_; }
  const uint8_t* data() const { return heap_ ? heap_.get() : inline_; }

  size_t size_ = 0;
  std::unique_ptr<uint8_t[]> heap_;
  uint8_t inline_[kInline] = {};
};

}  // namespace orvane::vudev
