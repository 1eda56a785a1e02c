// Seed tuple for a new test: the first open tuple of the first pooled
// parameter tuple that the suite does not cover yet.
#include "pool_manager.hpp"

namespace orvane::vudev {

PairSeq KernPoolManager::pictHeuristic() {
  PairSeq pairs;
  for (int64_t e = 0; e < pool_.size(); ++e) {
    const IntSeq key = pool_.key(e);
    ParamTuplPool& pool = pool_.pool(e);
    const IntSeq vals = firstValidTupl(pool, key);
    if (vals.empty()) continue;
    pairs.clear();
    for (size_t i = 0; i < key.size(); ++i) pairs.emplace_back(key[i], vals[i]);
    if (!testSuite_->isCoveredChecked(pairs).first) return pairs;
    // Covered already (values fixed into an earlier test): mark it and move on.
    removeTupl(pool, key, vals);
  }
  return {};
}

}  // namespace orvane::vudev
