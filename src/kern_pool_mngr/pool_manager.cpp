// Construction, filling, test and tuple bookkeeping of the pool manager.
#include "pool_manager.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "manager_args.hpp"
#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"
#include "orvane_native/output.hpp"

namespace orvane::vudev {

namespace {

// The t largest domains give the largest byte map of any parameter tuple.
void checkLargestMap(IntSeq domains, int64_t strength) {
  std::sort(domains.begin(), domains.end(), std::greater<int64_t>());
  uint64_t largest = 1;
  for (int64_t i = 0; i < strength; ++i) {
    // The multiplication saturates because a wrapped product could come out small and pass the
    // comparison below.
    largest = native::satMul(largest, static_cast<uint64_t>(domains[static_cast<size_t>(i)]));
  }
  if (largest > static_cast<uint64_t>(INT64_MAX)) {
    native::fail(native::ErrorKind::Overflow,
                 "parameter tuples of strength " + std::to_string(strength) +
                     " have too many value tuples");
  }
}

}  // namespace

// pool_ is built before the body can reject a bad strength, so its key length is raised to at
// least 1 until the checks have run.
KernPoolManager::KernPoolManager(IntSeq paramsDomains, int64_t strength,
                                 int64_t maxPoolSize, int64_t maxPoolBytes)
    : paramsDomains_(std::make_shared<const IntSeq>(std::move(paramsDomains))),
      strength_(strength),
      maxPoolSize_(maxPoolSize),
      maxPoolBytes_(maxPoolBytes),
      pool_(strength < 1 ? 1 : strength) {
  // Has to come before checkLargestMap, which reads the first `strength` domains without a bounds
  // check of its own.
  checkManagerArgs(*paramsDomains_, strength, maxPoolSize);
  if (maxPoolBytes == 0 || maxPoolBytes < -1) {
    native::failRange("maxPoolBytes must be -1 (unbounded) or positive, not " +
                      std::to_string(maxPoolBytes));
  }
  checkLargestMap(*paramsDomains_, strength);
  testSuite_ = newSuite(*paramsDomains_);
}

void KernPoolManager::checkPair(int64_t p, int64_t v) const {
  vudev::checkPair(*paramsDomains_, p, v);
}

void KernPoolManager::checkRow(const IntSeq& row) const {
  native::checkRow(row, *paramsDomains_);
}

// Also true before the first fill, because isPoolComplete_ starts false; an empty pool alone does
// not mean that everything is covered.
bool KernPoolManager::moreTuplesToCover() const {
  return pool_.size() > 0 || !isPoolComplete_;
}

// Strikes out of a fresh map whatever the tests so far already cover, which settles the tuples
// that addTestCase could not count because their key was not pooled yet. A key with nothing left
// open is not stored.
void KernPoolManager::poolParamTupl(const IntSeq& key) {
  ParamTuplPool pool = newParamTuplPool(paramsDomains_, key);
  IntSeq vals(key.size());
  const int64_t nTests = testSuite_->size();
  for (int64_t t = 0; t < nTests; ++t) {
    const int64_t* row = testSuite_->row(t);
    bool complete = true;
    for (size_t i = 0; i < key.size() && complete; ++i) {
      vals[i] = row[key[i]];
      complete = vals[i] != -1;
    }
    if (complete) removeTupl(pool, key, vals);
  }
  if (pool.nTupls > 0) {
    // Counts the size of the map, not its open tuples, and must read it before the move below.
    // dropEntries subtracts the same figure.
    poolSize_ += static_cast<int64_t>(pool.pool.size());
    pool_.insert(key, std::move(pool));
  }
}

// Below the bound in tuples, and within the bound in bytes once the key is
// added; an empty pool takes any key, so that a fill always makes progress.
bool KernPoolManager::roomFor(const IntSeq& key) const {
  // The bound is tested before the key is added, so the last key may overshoot it: with a bound of
  // 10 and poolSize_ at 9, a map of 8 is still taken and gives 17.
  if (maxPoolSize_ >= 0 && poolSize_ >= maxPoolSize_) return false;
  return maxPoolBytes_ < 0 || pool_.size() == 0 ||
         pool_.bytesWith(numValTupls(*paramsDomains_, key)) <=
             static_cast<uint64_t>(maxPoolBytes_);
}

bool KernPoolManager::fillPool() {
  if (isPoolComplete_) return false;
  if (maxPoolSize_ != -1 && poolSize_ >= maxPoolSize_) return false;
  // Set in advance and withdrawn on both early exits inside the loop, so it stays true only when
  // the walk runs out.
  isPoolComplete_ = true;
  ParamTuplWalk walk(*paramsDomains_, strength_, lastParamTupl_);
  native::InterruptTicker ticker;  // a walk over every parameter tuple can be long
  IntSeq key;
  // current() is used before next(), so a resumed walk begins with the saved tuple, which has not
  // been pooled yet.
  for (bool more = true; more; more = walk.next()) {
    const IntSeq& paramTupl = walk.current();
    // The table needs ascending keys, while lastParamTupl_ keeps the walk's own order so that the
    // walk can resume from it.
    key = paramTupl;
    std::sort(key.begin(), key.end());
    if (!roomFor(key)) {
      lastParamTupl_ = paramTupl;
      isPoolComplete_ = false;
      return false;
    }
    try {
      ticker.tick();
      poolParamTupl(key);
    } catch (...) {
      lastParamTupl_ = paramTupl;  // a later fill retries this tuple
      isPoolComplete_ = false;
      throw;
    }
  }
  native::printLine(kNoMoreTuplesLine);
  return true;
}

void KernPoolManager::dropEntries(const std::vector<int64_t>& entries) {
  // The sizes are read before eraseAll, because erasing renumbers the entries.
  for (int64_t e : entries) poolSize_ -= static_cast<int64_t>(pool_.pool(e).pool.size());
  pool_.eraseAll(entries);
}

int64_t KernPoolManager::addTestCase(const IntSeq& testCase) {
  checkRow(testCase);
  // The row is checked and every key holds valid parameters, so the packed
  // index of a complete tuple lies inside its map: no per-key checks.
  const int64_t* row = testCase.data();
  const int64_t* domains = paramsDomains_->data();
  const int64_t t = strength_;
  int64_t count = 0;
  std::vector<int64_t> exhausted;
  for (int64_t e = 0; e < pool_.size(); ++e) {
    const int64_t* k = pool_.keyData(e);
    int64_t index = 0;
    int64_t i = 0;
    for (; i < t; ++i) {
      const int64_t v = row[k[i]];
      if (v == -1) break;
      // Mixed radix with the first parameter most significant: domains 2, 3, 2 and values 1, 2, 0
      // give 1, then 1*3+2 = 5, then 5*2+0 = 10.
      index = index * domains[k[i]] + v;
    }
    if (i < t) continue;
    ParamTuplPool& pool = pool_.pool(e);
    count += markIndex(pool, index);
    // Only noted here: erasing now would move the last entry into index e, and the loop would step
    // past it.
    if (pool.nTupls == 0) exhausted.push_back(e);
  }
  dropEntries(exhausted);
  testSuite_->addTestCase(testCase);
  return count;
}

void KernPoolManager::fixTupl(const PairSeq& tupl, int64_t indx) {
  const int64_t nTests = testSuite_->size();
  native::checkIndex(indx, nTests, "test index");
  // Every pair is checked before the first fixParam, so a pair that is rejected leaves the test
  // unchanged.
  for (const Pair& pv : tupl) checkPair(pv.first, pv.second);
  IntSeq params, vals;
  for (const Pair& pv : tupl) {
    testSuite_->fixParam(pv.first, pv.second, indx);
    params.push_back(pv.first);
    vals.push_back(pv.second);
  }
  // Finds an entry only if `tupl` lists exactly the parameters of a pooled key in the key's
  // ascending order; otherwise only the test changes.
  const int64_t e = pool_.find(params);
  if (e >= 0) removeTupl(pool_.pool(e), params, vals);
}

IntSeq KernPoolManager::greatestDomainParamTupl() const {
  // Starting at 0 with a strict comparison passes over entries without open tuples and gives ties
  // to the lowest entry.
  int64_t best = 0, bestEntry = -1;
  for (int64_t e = 0; e < pool_.size(); ++e) {
    if (pool_.pool(e).nTupls > best) {
      best = pool_.pool(e).nTupls;
      bestEntry = e;
    }
  }
  return bestEntry < 0 ? IntSeq{} : pool_.key(bestEntry);
}

IntSeq KernPoolManager::nextParamTupl() const {
  // Entry 0 need not be the oldest key, since an erase moves the last entry into the freed index.
  return pool_.size() == 0 ? IntSeq{} : pool_.key(0);
}

IntSeq KernPoolManager::firstValidTuple(const IntSeq& paramTupl) {
  const int64_t e = pool_.find(paramTupl);
  if (e < 0) native::fail(native::ErrorKind::Key, "key not found: " + native::listText(paramTupl));
  return firstValidTupl(pool_.pool(e), paramTupl);
}

std::vector<IntSeq> KernPoolManager::testSuite() const {
  return testSuite_->getTestSuite(0);
}

int64_t KernPoolManager::testSuiteSize() const { return testSuite_->size(); }

}  // namespace orvane::vudev
