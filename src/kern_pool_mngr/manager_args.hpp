// Checks shared by both pool managers on values that come from Python.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::vudev {

// Domains of at least 1, strength in 1..n, maxPoolSize -1 or positive (a
// bound of 0 or below -1 would keep fill_pool from ever making progress).
void checkManagerArgs(const std::vector<int64_t>& domains, int64_t strength,
                      int64_t maxPoolSize);

// p a parameter index and v one of its values.
void checkPair(const std::vector<int64_t>& domains, int64_t p, int64_t v);

}  // namespace orvane::vudev
