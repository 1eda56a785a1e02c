/*
 * Rejects bad manager arguments and parameter-value pairs by raising errors, so that callers can
 * index with them afterwards.
 */
#include "manager_args.hpp"

#include <string>

#include "orvane_native/errors.hpp"

namespace orvane::vudev {

void checkManagerArgs(const std::vector<int64_t>& domains, int64_t strength,
                      int64_t maxPoolSize) {
  native::checkDomains(domains);
  const int64_t n = static_cast<int64_t>(domains.size());
  native::checkClosed(strength, 1, n, "strength");
  if (maxPoolSize == 0 || maxPoolSize < -1) {
    native::failRange("maxPoolSize must be -1 (unbounded) or positive, not " +
                      std::to_string(maxPoolSize));
  }
}

void checkPair(const std::vector<int64_t>& domains, int64_t p, int64_t v) {
  // The index has to be checked first, because the next line reads domains at p.
  native::checkIndex(p, static_cast<int64_t>(domains.size()), "parameter index");
  native::checkValue(p, v, domains[static_cast<size_t>(p)], false);
}

}  // namespace orvane::vudev
