// The naive VUDEV pool manager: the whole tuple space pooled at once in hash
// sets, one set of value tuples per parameter tuple and one per (p, v) pair,
// each value tuple a single object shared by all sets that hold it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kernel_links.hpp"

namespace orvane::vudev {

using IntSeq = std::vector<int64_t>;
using Pair = std::pair<int64_t, int64_t>;
using PairSeq = std::vector<Pair>;

struct PairHash {
  size_t operator()(const Pair& pv) const;
};
struct SeqHash {
  size_t operator()(const IntSeq& xs) const;
};

// A pooled value tuple: its pairs in ascending parameter order.
using TTuple = std::shared_ptr<const PairSeq>;
struct TTupleHash {
  size_t operator()(const TTuple& t) const;
};
struct TTupleEq {
  bool operator()(const TTuple& a, const TTuple& b) const { return *a == *b; }
};
using TTupleSet = std::unordered_set<TTuple, TTupleHash, TTupleEq>;

class KernPoolManagerNaive {
 public:
  KernPoolManagerNaive(IntSeq paramsDomains, int64_t strength,
                       int64_t maxPoolSize);

  bool moreTuplesToCover() const { return poolSize_ != 0 || !isPoolComplete_; }
  // Returns true when this call pooled the tuple space.
  bool fillPool();
  int64_t addTestCase(const IntSeq& testCase);
  std::vector<std::pair<Pair, int64_t>> getBestPv(const PairSeq& partialTestPvs,
                                                  const PairSeq& newPvs) const;
  IntSeq greatestDomainParamTupl(const IntSeq& allowedParams) const;
  PairSeq firstValidTuple(const IntSeq& paramTupl,
                          const PairSeq& notPossibleVals) const;
  void addForbiddenTuplesFromCore(const IntSeq& coreParams,
                                  const IntSeq& coreVals);

  std::vector<IntSeq> testSuite() const;
  int64_t testSuiteSize() const;
  int64_t numForbidden() const { return nForbidden_; }
  int64_t poolSize() const { return poolSize_; }

 private:
  void checkPair(int64_t p, int64_t v) const;
  void checkPairs(const PairSeq& pairs) const;
  void pool(const IntSeq& key, TTuple tupl);
  // Every value tuple of every parameter tuple into the sets.
  void poolEverything();
  // Removes the tuple from the set under key; 1 when it was pooled.
  int64_t removeTupl(TTupleSet& set, const TTuple& tupl);

  IntSeq paramsDomains_;
  int64_t strength_;
  int64_t maxPoolSize_;
  std::unordered_map<IntSeq, TTupleSet, SeqHash> paramTuplsPool_;
  std::vector<std::vector<TTupleSet>> pvTuplsPool_;
  int64_t poolSize_ = 0;
  bool isPoolComplete_ = false;
  SuiteRef testSuite_;
  int64_t nForbidden_ = 0;
};

}  // namespace orvane::vudev
