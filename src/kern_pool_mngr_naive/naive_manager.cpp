/*
 * Keeps a pool of value tuples still to be covered, indexed twice: by sorted parameter tuple in
 * paramTuplsPool_ and by single pair in pvTuplsPool_. fillPool generates the tuples through
 * poolEverything and pool, while addTestCase and addForbiddenTuplesFromCore take them out through
 * removeTupl, which keeps both indexes and poolSize_ in step. The const queries getBestPv,
 * greatestDomainParamTupl and firstValidTuple read these indexes, so they have nothing to work on
 * until fillPool has run. A parameter tuple whose set runs empty is erased by the method that
 * emptied it.
 */
#include "naive_manager.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "kern_tupls/lex_combination.hpp"
#include "manager_args.hpp"
#include "orvane_native/errors.hpp"
#include "orvane_native/output.hpp"

namespace orvane::vudev {

namespace {

// Folds the high bits into the low ones before and after the multiplication, so that small,
// similar inputs still spread over the buckets.
size_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

// Sorting by parameter gives each tuple one canonical form. TTupleEq compares the vectors element
// by element and holdsCore uses a binary search, so both depend on this order.
TTuple makeTupl(PairSeq pairs) {
  std::sort(pairs.begin(), pairs.end());
  return std::make_shared<const PairSeq>(std::move(pairs));
}

// Produces the key form of paramTuplsPool_: ascending, without repeats. {3, 1, 3} becomes {1, 3}.
IntSeq sortedSet(IntSeq xs) {
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  return xs;
}

}  // namespace

size_t PairHash::operator()(const Pair& pv) const {
  // Only the parameter is multiplied before the xor, so swapped pairs such as (0, 1) and (1, 0)
  // give different inputs to mix.
  return mix(static_cast<uint64_t>(pv.first) * 0x9e3779b97f4a7c15ULL ^
             static_cast<uint64_t>(pv.second));
}

size_t SeqHash::operator()(const IntSeq& xs) const {
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (int64_t x : xs) h = mix(h ^ static_cast<uint64_t>(x)) + 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(h);
}

// The hashes of the pairs are combined independently of their order.
size_t TTupleHash::operator()(const TTuple& t) const {
  // Hashes the pairs behind the pointer, not the pointer itself, so a freshly built tuple finds an
  // equal one that is already pooled.
  size_t h = 0;
  for (const Pair& pv : *t) h += PairHash()(pv);
  return h;
}

KernPoolManagerNaive::KernPoolManagerNaive(IntSeq paramsDomains,
                                           int64_t strength,
                                           int64_t maxPoolSize)
    : paramsDomains_(std::move(paramsDomains)),
      strength_(strength),
      maxPoolSize_(maxPoolSize) {
  // Reads the member because the paramsDomains argument has been moved from by now. The check
  // comes before the domain sizes are cast to size_t and used to size the per-pair sets.
  checkManagerArgs(paramsDomains_, strength, maxPoolSize);
  paramTuplsPool_.reserve(32);
  pvTuplsPool_.resize(paramsDomains_.size());
  for (size_t p = 0; p < paramsDomains_.size(); ++p) {
    pvTuplsPool_[p].resize(static_cast<size_t>(paramsDomains_[p]));
  }
  testSuite_ = newSuite(paramsDomains_);
}

void KernPoolManagerNaive::checkPair(int64_t p, int64_t v) const {
  vudev::checkPair(paramsDomains_, p, v);
}

void KernPoolManagerNaive::checkPairs(const PairSeq& pairs) const {
  for (const Pair& pv : pairs) checkPair(pv.first, pv.second);
}

// Stores one shared tuple under its key and under each of its pairs. The pair sets are filled
// first because the last insert moves tupl away. The size goes up by one per call, so a tuple may
// be passed in only once while it is pooled.
void KernPoolManagerNaive::pool(const IntSeq& key, TTuple tupl) {
  auto it = paramTuplsPool_.find(key);
  if (it == paramTuplsPool_.end()) {
    it = paramTuplsPool_.emplace(key, TTupleSet{}).first;
    it->second.reserve(64);
  }
  for (const Pair& pv : *tupl) {
    pvTuplsPool_[static_cast<size_t>(pv.first)][static_cast<size_t>(pv.second)].insert(tupl);
  }
  it->second.insert(std::move(tupl));
  ++poolSize_;
}

// Drops the tuple from the set passed in and from the sets of its pairs. tupl may be a different
// object with equal pairs; the pooled one is looked up by content. Returns 0 and changes nothing
// when it is absent, so callers can add up the results as a count of real removals.
int64_t KernPoolManagerNaive::removeTupl(TTupleSet& set, const TTuple& tupl) {
  auto it = set.find(tupl);
  if (it == set.end()) return 0;
  const TTuple held = *it;  // keeps the pairs alive while the sets drop it
  set.erase(it);
  for (const Pair& pv : *held) {
    pvTuplsPool_[static_cast<size_t>(pv.first)][static_cast<size_t>(pv.second)].erase(held);
  }
  --poolSize_;
  return 1;
}

void KernPoolManagerNaive::poolEverything() {
  ParamTuplWalk walk(paramsDomains_, strength_, IntSeq{-1});
  PairSeq pairs;
  // The parameter walk already stands on its first tuple, so current() is read before next(); the
  // value walk needs next() before its first tuple. With domains {2, 3} and strength 2, key {0, 1}
  // receives 2 * 3 = 6 tuples.
  for (bool more = true; more; more = walk.next()) {
    const IntSeq& paramTupl = walk.current();
    const IntSeq key = sortedSet(paramTupl);
    ValTuplWalk values(paramsDomains_, paramTupl);
    while (values.next()) {
      const IntSeq& vals = values.current();
      pairs.clear();
      for (size_t i = 0; i < paramTupl.size(); ++i) pairs.emplace_back(paramTupl[i], vals[i]);
      pool(key, makeTupl(pairs));
    }
  }
}

// Pools the whole space at most once: after a success isPoolComplete_ stays set and later calls
// return false. The size limit is tested only before filling, not during it, so the pool can grow
// past maxPoolSize_.
bool KernPoolManagerNaive::fillPool() {
  if (isPoolComplete_) return false;
  if (maxPoolSize_ != -1 && poolSize_ >= maxPoolSize_) return false;
  try {
    poolEverything();
  } catch (...) {
    // A fill cut short (out of memory) must not pass for a complete pool:
    // drop what was pooled so a later call starts again from nothing.
    decltype(paramTuplsPool_)().swap(paramTuplsPool_);
    for (auto& sets : pvTuplsPool_) {
      for (TTupleSet& set : sets) TTupleSet().swap(set);
    }
    poolSize_ = 0;
    throw;
  }
  isPoolComplete_ = true;
  native::printLine(kNoMoreTuplesLine);
  return true;
}

// Returns how many pooled tuples the row covers. The row picks one value per parameter, so each
// key loses at most one tuple: with three parameters and strength 2 a call removes at most 3.
int64_t KernPoolManagerNaive::addTestCase(const IntSeq& testCase) {
  native::checkRow(testCase, paramsDomains_);
  int64_t count = 0;
  std::vector<IntSeq> emptied;
  PairSeq pairs;
  for (auto& [key, set] : paramTuplsPool_) {
    pairs.clear();
    for (int64_t p : key) pairs.emplace_back(p, testCase[static_cast<size_t>(p)]);
    // A pair (p, -1) is in no pooled tuple; its removal finds nothing.
    count += removeTupl(set, std::make_shared<const PairSeq>(pairs));
    // Keys are collected and erased after the loop, since erasing the current entry would
    // invalidate the iterator of the range-for.
    if (set.empty()) emptied.push_back(key);
  }
  for (const IntSeq& key : emptied) paramTuplsPool_.erase(key);
  testSuite_->addTestCase(testCase);
  return count;
}

// Counts, for each pair, the tuples that hold a new pair and lack just that one pair from
// partialTestPvs. With partial {(0,1), (1,0)} and new {(1,0)}, tuple ((1,0), (2,0)) adds one to
// (2,0), while ((0,1), (1,0)) lacks nothing and adds nothing. The result has no defined order.
std::vector<std::pair<Pair, int64_t>> KernPoolManagerNaive::getBestPv(
    const PairSeq& partialTestPvs, const PairSeq& newPvs) const {
  checkPairs(partialTestPvs);
  checkPairs(newPvs);
  if (newPvs.empty()) return {};
  // A set, so that a tuple holding several of the new pairs is counted once.
  TTupleSet touched;
  for (const Pair& pv : newPvs) {
    const TTupleSet& set =
        pvTuplsPool_[static_cast<size_t>(pv.first)][static_cast<size_t>(pv.second)];
    touched.insert(set.begin(), set.end());
  }
  const std::unordered_set<Pair, PairHash> fixed(partialTestPvs.begin(),
                                                 partialTestPvs.end());
  std::unordered_map<Pair, int64_t, PairHash> counts;
  counts.reserve(32);
  for (const TTuple& tupl : touched) {
    // Points into a tuple that touched keeps alive. It stays on the first missing pair; a second
    // one rules the tuple out.
    const Pair* missing = nullptr;
    int nMissing = 0;
    for (const Pair& pv : *tupl) {
      if (fixed.count(pv) == 0 && ++nMissing == 1) missing = &pv;
    }
    if (nMissing == 1) ++counts[*missing];
  }
  return {counts.begin(), counts.end()};
}

IntSeq KernPoolManagerNaive::greatestDomainParamTupl(const IntSeq& allowedParams) const {
  for (int64_t p : allowedParams) {
    native::checkIndex(p, static_cast<int64_t>(paramsDomains_.size()), "parameter index");
  }
  const size_t t = static_cast<size_t>(strength_);
  int64_t best = 0;
  IntSeq bestKey;
  // The strict comparison keeps the first key among equals. In the scan over the whole pool that
  // choice follows hash order.
  auto consider = [&](const IntSeq& key) {
    auto it = paramTuplsPool_.find(key);
    if (it == paramTuplsPool_.end()) return;
    const int64_t size = static_cast<int64_t>(it->second.size());
    if (size > best) {
      best = size;
      bestKey = key;
    }
  };
  if (allowedParams.empty()) {
    for (const auto& entry : paramTuplsPool_) consider(entry.first);
    return bestKey;
  }
  // Fewer allowed parameters than the strength cannot form a parameter tuple, so the result is
  // empty.
  if (allowedParams.size() < t) return {};
  // c holds positions in allowedParams, not parameters. For t = 2 and three allowed parameters it
  // runs through {0,1}, {0,2}, {1,2}.
  std::vector<size_t> c(t);
  for (size_t i = 0; i < t; ++i) c[i] = i;
  IntSeq key(t);
  do {
    for (size_t i = 0; i < t; ++i) key[i] = allowedParams[c[i]];
    consider(sortedSet(key));
  } while (kern_tupls::nextLexCombination(c, allowedParams.size()));
  return bestKey;
}

// Returns a pooled tuple that contains none of the excluded pairs, or an empty one when each of
// them clashes. "First" means hash order. A parameter tuple whose tuples have all been removed is
// no longer a key and fails like an unknown one.
PairSeq KernPoolManagerNaive::firstValidTuple(const IntSeq& paramTupl,
                                              const PairSeq& notPossibleVals) const {
  checkPairs(notPossibleVals);
  const IntSeq key = sortedSet(paramTupl);
  auto it = paramTuplsPool_.find(key);
  if (it == paramTuplsPool_.end()) {
    native::fail(native::ErrorKind::Key, "key not found: " + native::listText(key));
  }
  const std::unordered_set<Pair, PairHash> avoid(notPossibleVals.begin(),
                                                 notPossibleVals.end());
  for (const TTuple& tupl : it->second) {
    const bool clash = std::any_of(tupl->begin(), tupl->end(),
                                   [&](const Pair& pv) { return avoid.count(pv) != 0; });
    if (!clash) return *tupl;
  }
  return {};
}

// Removes the pooled tuples that contain the core and adds the number actually removed to
// nForbidden_. Arguments are checked completely before the pool is touched.
void KernPoolManagerNaive::addForbiddenTuplesFromCore(const IntSeq& coreParams,
                                                      const IntSeq& coreVals) {
  native::checkLength(coreVals.size(), coreParams.size(), "coreVals");
  PairSeq core;
  for (size_t i = 0; i < coreParams.size(); ++i) {
    checkPair(coreParams[i], coreVals[i]);
    core.emplace_back(coreParams[i], coreVals[i]);
  }
  if (sortedSet(coreParams).size() != coreParams.size()) {
    native::failRange("core names a parameter twice");
  }
  const int64_t n = static_cast<int64_t>(core.size());
  // A tuple has only strength_ pairs and cannot contain a longer core.
  if (n > strength_) return;
  // A core of full length can match just one tuple, so a direct lookup replaces the scan.
  if (n == strength_) {
    auto it = paramTuplsPool_.find(sortedSet(coreParams));
    if (it != paramTuplsPool_.end()) {
      nForbidden_ += removeTupl(it->second, makeTupl(core));
      if (it->second.empty()) paramTuplsPool_.erase(it);
      return;
    }
  }
  // Every pooled tuple holding the whole core: the intersection of the
  // pair sets of the core, scanned from the smallest; all tuples for an
  // empty core.
  std::vector<TTuple> doomed;
  auto holdsCore = [&](const TTuple& tupl) {
    return std::all_of(core.begin(), core.end(), [&](const Pair& pv) {
      return std::binary_search(tupl->begin(), tupl->end(), pv);
    });
  };
  if (core.empty()) {
    for (const auto& entry : paramTuplsPool_) {
      doomed.insert(doomed.end(), entry.second.begin(), entry.second.end());
    }
  } else {
    const TTupleSet* smallest = nullptr;
    for (const Pair& pv : core) {
      const TTupleSet& set =
          pvTuplsPool_[static_cast<size_t>(pv.first)][static_cast<size_t>(pv.second)];
      if (smallest == nullptr || set.size() < smallest->size()) smallest = &set;
    }
    // The matches are copied out first because removeTupl later erases from the very pair sets
    // scanned here.
    std::copy_if(smallest->begin(), smallest->end(), std::back_inserter(doomed), holdsCore);
  }
  std::vector<IntSeq> emptied;
  for (const TTuple& tupl : doomed) {
    IntSeq key;
    // The pairs are sorted by parameter, so their parameters in sequence already form the sorted
    // key.
    for (const Pair& pv : *tupl) key.push_back(pv.first);
    TTupleSet& set = paramTuplsPool_.at(key);
    nForbidden_ += removeTupl(set, tupl);
    if (set.empty()) emptied.push_back(key);
  }
  for (const IntSeq& key : emptied) paramTuplsPool_.erase(key);
}

std::vector<IntSeq> KernPoolManagerNaive::testSuite() const {
  return testSuite_->getTestSuite(0);
}

int64_t KernPoolManagerNaive::testSuiteSize() const { return testSuite_->size(); }

}  // namespace orvane::vudev
