// A large zeroed array of words in its own anonymous mapping: pages are
// given to the process only when first written, and huge pages are asked
// for, since the pool reads such arrays at random.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvane_native/errors.hpp"

namespace orvane::vudev {

class HugeArray {
 public:
  HugeArray() = default;
  explicit HugeArray(size_t n) : n_(n) {
    if (n == 0) return;
    if (n > SIZE_MAX / sizeof(uint64_t))
      orvane::native::fail(orvane::native::ErrorKind::Memory, "array too large");
    bytes_ = n * sizeof(uint64_t);
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      orvane::native::fail(orvane::native::ErrorKind::Memory,
                           "cannot map " + std::to_string(bytes_) + " bytes for the tuple pool");
#ifdef MADV_HUGEPAGE
    madvise(p, bytes_, MADV_HUGEPAGE);
#endif
    data_ = static_cast<uint64_t*>(p);
  }
  ~HugeArray() {
    if (data_) munmap(data_, bytes_);
  }
  HugeArray(const HugeArray&) = delete;
  HugeArray& operator=(const HugeArray&) = delete;

  uint64_t& operator[](size_t i) { return data_[i]; }
  uint64_t operator[](size_t i) const { return data_[i]; }
  const uint64_t* data() const { return data_; }
  size_t size() const { return n_; }
  size_t bytes() const { return bytes_; }

 private:
  uint64_t* data_ = nullptr;
  size_t n_ = 0, bytes_ = 0;
};

}  // namespace orvane::vudev
