// Overflow-safe counting: products of domain sizes and binomial
// coefficients saturate at UINT64_MAX instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace orvane::native {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

inline uint64_t satMul(uint64_t a, uint64_t b) {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return r > kSaturated ? kSaturated : static_cast<uint64_t>(r);
}

inline uint64_t satAdd(uint64_t a, uint64_t b) {
    uint64_t r = a + b;
    return r < a ? kSaturated : r;
}

// Binomial coefficient C(n, k); k <= 0 gives 1, k > n gives 0; saturates.
// Multiplying before dividing keeps each step exact; the 128-bit product
// cannot overflow while the running value is below 2^64.
inline uint64_t nCr(int64_t n, int64_t k) {
    if (k <= 0) return 1;
    if (k > n) return 0;
    if (k > n - k) k = n - k;
    unsigned __int128 r = 1;
    for (int64_t i = 1; i <= k; ++i) {
        r = r * static_cast<unsigned __int128>(n - i + 1) / static_cast<unsigned __int128>(i);
        if (r > kSaturated) return kSaturated;  // C(n, i) only grows for i <= n/2
    }
    return static_cast<uint64_t>(r);
}

}  // namespace orvane::native
