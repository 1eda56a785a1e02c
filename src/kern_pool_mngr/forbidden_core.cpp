// Forbidden cores: every pooled tuple holding all pairs of a core found by
// the constraint solver is marked and counted as forbidden.
#include <algorithm>
#include <string>

#include "orvane_native/errors.hpp"
#include "pool_manager.hpp"

namespace orvane::vudev {

namespace {

// The binary search needs the key's parameters in ascending order; an empty params is contained in
// every key.
bool containsAll(const int64_t* key, int64_t keyLength, const IntSeq& params) {
  for (int64_t p : params) {
    if (!std::binary_search(key, key + keyLength, p)) return false;
  }
  return true;
}

}  // namespace

void KernPoolManager::addForbiddenTuplesFromCore(const IntSeq& coreParams,
                                                 const IntSeq& coreVals) {
  native::checkLength(coreVals.size(), coreParams.size(), "coreVals");
  std::vector<bool> seen(paramsDomains_->size(), false);
  // The whole core is checked before any byte is marked, so a rejected core leaves the pool
  // unchanged, and checkPair comes before p is used to index seen.
  for (size_t i = 0; i < coreParams.size(); ++i) {
    checkPair(coreParams[i], coreVals[i]);
    if (seen[static_cast<size_t>(coreParams[i])]) {
      native::failRange("core names parameter " +
                        std::to_string(coreParams[i]) + " twice");
    }
    seen[static_cast<size_t>(coreParams[i])] = true;
  }
  const int64_t n = static_cast<int64_t>(coreVals.size());
  if (n > strength_) return;
  if (n == strength_) {
    // A core of full length can match just one parameter tuple, so a hit ends here; on a miss the
    // scan below still runs.
    const int64_t e = pool_.find(coreParams);
    if (e >= 0) {
      ParamTuplPool& pool = pool_.pool(e);
      nForbidden_ += removeTupl(pool, coreParams, coreVals);
      if (pool.nTupls == 0) dropEntries({e});
      return;
    }
  }
  // Entries are dropped after the scan, so that the indices e keep their meaning while it runs.
  std::vector<int64_t> exhausted;
  for (int64_t e = 0; e < pool_.size(); ++e) {
    if (!containsAll(pool_.keyData(e), strength_, coreParams)) continue;
    ParamTuplPool& pool = pool_.pool(e);
    // Tuples already marked add nothing here, so nForbidden_ never counts one twice.
    nForbidden_ += removeSet(pool, pool_.key(e), coreParams, coreVals);
    if (pool.nTupls == 0) exhausted.push_back(e);
  }
  dropEntries(exhausted);
}

}  // namespace orvane::vudev
