// Best-value matrix: for each candidate pair, the open pooled tuples that
// setting it would complete together with the partial test's set values.
#include <algorithm>
#include <string>
#include <utility>

#include "kern_tupls/lex_combination.hpp"
#include "manager_args.hpp"
#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"
#include "pool_manager.hpp"

namespace orvane::vudev {

namespace {

// A key lookup (a hash, then a few loads from scattered memory) costs about
// as much as scanning this many keys in table order: the scan is taken
// unless the lookups are this much fewer than the pooled keys. gcc at
// strength 3 (1.3 million keys) builds a test 6 times faster than when
// both were counted alike; the matrix is the same either way.
constexpr uint64_t kLookupCost = 32;

Matrix zeroMatrix(const Matrix& vals) {
  Matrix m(vals.size());
  for (size_t i = 0; i < vals.size(); ++i) m[i].assign(vals[i].size(), 0);
  return m;
}

// Adds 1 to counts[j] for each candidate value j whose tuple is still open:
// the tuple of the key (t ascending parameters) that holds value(i) at
// every position i but slot, and the candidate at slot. The index is
// `pack`'s (the first position most significant), split into a base and the
// slot's stride. The values and the candidates lie in their domains
// (checked by the caller), so the packed index lies inside the map.
template <class Value>
void countCandidates(const ParamTuplPool& pool, const int64_t* key, size_t t,
                     size_t slot, Value value, const int64_t* domains,
                     const IntSeq& candidates, IntSeq& counts) {
  int64_t base = 0, stride = 1, weight = 1;
  for (size_t i = t; i-- > 0;) {
    if (i == slot) {
      stride = weight;
    } else {
      base += value(i) * weight;
    }
    weight *= domains[key[i]];
  }
  for (size_t j = 0; j < candidates.size(); ++j) {
    counts[j] += pool.pool[static_cast<size_t>(base + candidates[j] * stride)] == 0 ? 1 : 0;
  }
}

}  // namespace

Matrix KernPoolManager::getBestPv(const IntSeq& partialTest,
                                  const IntSeq& params, const Matrix& vals) {
  checkRow(partialTest);
  native::checkLength(vals.size(), params.size(), "vals");
  std::vector<bool> seen(paramsDomains_->size(), false);
  for (size_t i = 0; i < params.size(); ++i) {
    const int64_t p = params[i];
    native::checkIndex(p, static_cast<int64_t>(seen.size()), "parameter index");
    for (int64_t v : vals[i]) checkPair(p, v);
    if (partialTest[static_cast<size_t>(p)] != -1 || seen[static_cast<size_t>(p)]) {
      native::failRange("candidate parameter " + std::to_string(p) +
                        " is set in the partial test or listed twice");
    }
    seen[static_cast<size_t>(p)] = true;
  }
  // No candidates, no counts: the cost estimate would be 0 and send an empty
  // request through every subset of the set values for nothing.
  if (params.empty()) return {};
  const int64_t numFixed = static_cast<int64_t>(
      std::count_if(partialTest.begin(), partialTest.end(),
                    [](int64_t v) { return v != -1; }));
  const uint64_t estimate =
      native::satMul(native::nCr(numFixed, strength_ - 1), params.size());
  if (static_cast<uint64_t>(pool_.size()) > native::satMul(estimate, kLookupCost)) {
    return getBestPvFromTest(partialTest, params, vals);
  }
  return getBestPvFromPool(partialTest, params, vals);
}

Matrix KernPoolManager::getBestPvFromTest(const IntSeq& partialTest,
                                          const IntSeq& params,
                                          const Matrix& vals) {
  Matrix counts = zeroMatrix(vals);
  IntSeq setParams;
  for (size_t p = 0; p < partialTest.size(); ++p) {
    if (partialTest[p] != -1) setParams.push_back(static_cast<int64_t>(p));
  }
  const size_t k = static_cast<size_t>(strength_ - 1);
  if (setParams.size() < k) return counts;
  std::vector<size_t> c(k);
  for (size_t i = 0; i < k; ++i) c[i] = i;
  IntSeq key(k + 1), tupl(k + 1);
  do {
    for (size_t i = 0; i < params.size(); ++i) {
      const int64_t p = params[i];
      size_t slot = 0, out = 0;
      for (size_t j = 0; j < k; ++j) {
        const int64_t q = setParams[c[j]];
        if (q < p) slot = out + 1;
        key[out] = q;
        tupl[out] = partialTest[static_cast<size_t>(q)];
        ++out;
      }
      // Insert p after the set parameters below it, keeping the key ascending.
      for (size_t j = k; j > slot; --j) {
        key[j] = key[j - 1];
        tupl[j] = tupl[j - 1];
      }
      key[slot] = p;
      const int64_t e = pool_.find(key);
      if (e < 0) continue;
      countCandidates(pool_.pool(e), key.data(), k + 1, slot,
                      [&](size_t j) { return tupl[j]; }, paramsDomains_->data(), vals[i],
                      counts[i]);
    }
  } while (kern_tupls::nextLexCombination(c, setParams.size()));
  return counts;
}

Matrix KernPoolManager::getBestPvFromPool(const IntSeq& partialTest,
                                          const IntSeq& params,
                                          const Matrix& vals) {
  Matrix counts = zeroMatrix(vals);
  // Row of each candidate parameter in the matrix, -1 for the others.
  std::vector<int64_t> candidate(paramsDomains_->size(), -1);
  for (size_t i = params.size(); i-- > 0;) {
    candidate[static_cast<size_t>(params[i])] = static_cast<int64_t>(i);
  }
  const int64_t* row = partialTest.data();
  const size_t t = static_cast<size_t>(strength_);
  for (int64_t e = 0; e < pool_.size(); ++e) {
    const int64_t* k = pool_.keyData(e);
    size_t slot = 0, unset = 0;
    for (size_t j = 0; j < t; ++j) {  // no branch per parameter: most keys are skipped
      const bool isUnset = row[k[j]] == -1;
      unset += isUnset;
      slot = isUnset ? j : slot;
    }
    if (unset != 1) continue;
    const int64_t i = candidate[static_cast<size_t>(k[slot])];
    if (i < 0) continue;
    countCandidates(pool_.pool(e), k, t, slot, [&](size_t j) { return row[k[j]]; },
                    paramsDomains_->data(), vals[static_cast<size_t>(i)],
                    counts[static_cast<size_t>(i)]);
  }
  return counts;
}

std::pair<PairSeq, int64_t> bestPairs(const IntSeq& params, const Matrix& vals,
                                      const Matrix& counts) {
  PairSeq best;
  int64_t bestCount = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    for (size_t j = 0; j < counts[i].size(); ++j) {
      const int64_t c = counts[i][j];
      if (c < bestCount || c <= 0) continue;
      if (c > bestCount) {
        best.clear();
        bestCount = c;
      }
      best.emplace_back(params[i], vals[i][j]);
    }
  }
  return {std::move(best), bestCount};
}

}  // namespace orvane::vudev
