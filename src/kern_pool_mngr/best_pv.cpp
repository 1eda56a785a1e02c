// Best-value matrix: for each candidate pair, the open pooled tuples that
// setting it would complete together with the partial test's set values.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "kern_tupls/lex_combination.hpp"
#include "manager_args.hpp"
#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"
#include "pool_manager.hpp"

namespace orvane::vudev {

namespace {

Matrix zeroMatrix(const Matrix& vals) {
  Matrix m(vals.size());
  for (size_t i = 0; i < vals.size(); ++i) m[i].assign(vals[i].size(), 0);
  return m;
}

// Adds checkCoverage of every candidate value put at position slot.
void countCandidates(const ParamTuplPool& pool, const IntSeq& key,
                     IntSeq& vals, size_t slot, const IntSeq& candidates,
                     IntSeq& counts) {
  for (size_t j = 0; j < candidates.size(); ++j) {
    vals[slot] = candidates[j];
    counts[j] += checkCoverage(pool, key, vals);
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
  if (static_cast<uint64_t>(pool_.size()) > estimate) {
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
      countCandidates(pool_.pool(e), key, tupl, slot, vals[i], counts[i]);
    }
  } while (kern_tupls::nextLexCombination(c, setParams.size()));
  return counts;
}

Matrix KernPoolManager::getBestPvFromPool(const IntSeq& partialTest,
                                          const IntSeq& params,
                                          const Matrix& vals) {
  Matrix counts = zeroMatrix(vals);
  std::unordered_map<int64_t, size_t> candidate;
  for (size_t i = params.size(); i-- > 0;) candidate[params[i]] = i;
  IntSeq key(static_cast<size_t>(strength_)), tupl(key.size());
  for (int64_t e = 0; e < pool_.size(); ++e) {
    const int64_t* k = pool_.keyData(e);
    size_t slot = 0, unset = 0;
    bool usable = true;
    for (size_t j = 0; j < key.size() && usable; ++j) {
      key[j] = k[j];
      tupl[j] = partialTest[static_cast<size_t>(k[j])];
      if (tupl[j] != -1) continue;
      usable = ++unset == 1 && candidate.count(k[j]) != 0;
      slot = j;
    }
    if (!usable || unset != 1) continue;
    const size_t i = candidate[key[slot]];
    countCandidates(pool_.pool(e), key, tupl, slot, vals[i], counts[i]);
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
