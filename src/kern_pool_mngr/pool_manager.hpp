// The VUDEV pool manager: a bounded pool of byte maps, one per parameter
// t-tuple, filled lazily in the native parameter-tuple order, together with
// the test suite being built.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "param_tupl_pool.hpp"
#include "pool_table.hpp"
#include "kernel_links.hpp"

namespace orvane::vudev {

using Pair = std::pair<int64_t, int64_t>;
using PairSeq = std::vector<Pair>;
using Matrix = std::vector<IntSeq>;

class KernPoolManager {
 public:
  // Rejects strengths outside 1..n, domains below 1, a pool bound of 0 or
  // below -1, and spaces whose parameter tuples have too many value tuples.
  // maxPoolBytes bounds the memory of the pool (-1: no bound): a fill stops
  // before the parameter tuple that would take it above, unless the pool is
  // empty.
  KernPoolManager(IntSeq paramsDomains, int64_t strength, int64_t maxPoolSize,
                  int64_t maxPoolBytes = -1);

  bool moreTuplesToCover() const;
  // Returns true when this call ran the enumeration to its end.
  bool fillPool();
  int64_t addTestCase(const IntSeq& testCase);
  void fixTupl(const PairSeq& tupl, int64_t indx);
  Matrix getBestPv(const IntSeq& partialTest, const IntSeq& params,
                   const Matrix& vals);
  Matrix getBestPvFromTest(const IntSeq& partialTest, const IntSeq& params,
                           const Matrix& vals);
  Matrix getBestPvFromPool(const IntSeq& partialTest, const IntSeq& params,
                           const Matrix& vals);
  IntSeq greatestDomainParamTupl() const;
  IntSeq nextParamTupl() const;
  IntSeq firstValidTuple(const IntSeq& paramTupl);
  PairSeq pictHeuristic();
  void addForbiddenTuplesFromCore(const IntSeq& coreParams,
                                  const IntSeq& coreVals);

  std::vector<IntSeq> testSuite() const;
  int64_t testSuiteSize() const;
  int64_t numForbidden() const { return nForbidden_; }
  const SuiteRef& suite() const { return testSuite_; }

  int64_t poolSize() const { return poolSize_; }
  uint64_t poolBytes() const { return pool_.bytes(); }
  int64_t numParamTupls() const { return pool_.size(); }
  bool isPoolComplete() const { return isPoolComplete_; }
  const IntSeq& lastParamTupl() const { return lastParamTupl_; }

 private:
  void checkRow(const IntSeq& row) const;
  void checkPair(int64_t p, int64_t v) const;
  void poolParamTupl(const IntSeq& key);
  void dropEntries(const std::vector<int64_t>& entries);
  // Whether the pool may take the parameter tuple `key` now.
  bool roomFor(const IntSeq& key) const;

  DomainsRef paramsDomains_;
  int64_t strength_;
  int64_t maxPoolSize_;
  int64_t maxPoolBytes_;
  PoolTable pool_;
  int64_t poolSize_ = 0;
  bool isPoolComplete_ = false;
  IntSeq lastParamTupl_{-1};
  SuiteRef testSuite_;
  int64_t nForbidden_ = 0;
};

// The candidate pairs tied at the best positive count of `counts` (shaped as
// `vals`), in row-major order, and that count; no pair and 0 when every count
// is 0.
std::pair<PairSeq, int64_t> bestPairs(const IntSeq& params, const Matrix& vals,
                                      const Matrix& counts);

}  // namespace orvane::vudev
