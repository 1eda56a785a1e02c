// Queries of the sparse tuple pool for the best-pair heuristics and for tuples
// learnt forbidden: counting over the entries of a parameter, and the
// tuples that hold a given set of pairs.
#include <algorithm>
#include <string>

#include "kern_tupls/lex_combination.hpp"
#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"
#include "sparse_pool.hpp"

namespace orvane::vudev {

namespace nat = orvane::native;

void SparsePool::exactCounts(const int64_t* row, const IntSeq& newParams, Reach reach,
                             IntSeq& out) {
  if (t_ == 0) return;
  // Position of each parameter's first mention among the new ones.
  std::vector<int32_t> order(domains_.size(), -1);
  for (size_t j = 0; j < newParams.size(); ++j)
    if (order[static_cast<size_t>(newParams[j])] < 0)
      order[static_cast<size_t>(newParams[j])] = static_cast<int32_t>(j);
  std::vector<uint64_t> stride(static_cast<size_t>(t_));
  // One pooled parameter tuple holding the j-th new parameter: the tuples
  // one pair away from the row that hold a new pair.
  auto visit = [&](uint32_t id, size_t j) {
    const uint16_t* k = key(id);
    // A tuple holding an earlier new pair was counted with that one.
    int64_t nUnset = 0, unsetPos = -1, nNew = 0, newPos = -1;
    bool earlier = false;
    for (int64_t i = 0; i < t_; ++i) {
      const int32_t o = order[k[i]];
      if (o >= 0) {
        earlier |= o < static_cast<int32_t>(j);
        ++nNew;
        newPos = i;
      }
      if (row[k[i]] < 0) {
        ++nUnset;
        unsetPos = i;
      }
    }
    if (earlier || nUnset >= 2) return;
    if ((reach == Reach::Unset && nUnset == 0) || (reach == Reach::Set && nUnset == 1)) return;
    const Entry& e = entries_[id];
    if (e.count == 0) return;
    strides(k, stride.data());
    uint64_t base = 0;
    for (int64_t i = 0; i < t_; ++i)
      if (row[k[i]] >= 0) base += static_cast<uint64_t>(row[k[i]]) * stride[i];
    const uint64_t* w = words(e);
    if (nUnset == 1) {
      const int64_t q = k[unsetPos];
      for (int64_t v = 0; v < domains_[q]; ++v)
        if (test(w, base + static_cast<uint64_t>(v) * stride[unsetPos])) bump(q, v);
      return;
    }
    // Every pair set: the tuples one other value away, still holding a
    // new pair.
    for (int64_t i = 0; i < t_; ++i) {
      if (nNew == 1 && newPos == i) continue;
      const int64_t q = k[i], x = row[q];
      const uint64_t b = base - static_cast<uint64_t>(x) * stride[i];
      for (int64_t v = 0; v < domains_[q]; ++v)
        if (v != x && test(w, b + static_cast<uint64_t>(v) * stride[i])) bump(q, v);
    }
  };
  for (size_t j = 0; j < newParams.size(); ++j) {
    const int64_t p = newParams[j];
    if (order[static_cast<size_t>(p)] != static_cast<int32_t>(j)) continue;
    // The list runs in entry order; keys are read ahead, and an entry only
    // for a parameter tuple with at most one unset parameter.
    const auto& list = lists_[static_cast<size_t>(p)];
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + 16 < n) __builtin_prefetch(key(list[i + 16]));
      visit(list[i], j);
    }
  }
  emitCounts(out);
}

void SparsePool::ipogCounts(const int64_t* row, int64_t p, const IntSeq& vals, IntSeq& out) const {
  out.assign(vals.size(), 0);
  if (t_ == 0) return;
  IntSeq set;
  for (int64_t q = 0; q < numParams(); ++q)
    if (row[q] >= 0) set.push_back(q);
  const int64_t k = t_ - 1;
  if (static_cast<int64_t>(set.size()) < k) return;
  std::vector<uint64_t> stride(static_cast<size_t>(t_));
  auto countEntry = [&](uint32_t id, int64_t pos) {
    const uint16_t* key = this->key(id);
    strides(key, stride.data());
    uint64_t base = 0;
    for (int64_t i = 0; i < t_; ++i)
      if (i != pos) base += static_cast<uint64_t>(row[key[i]]) * stride[i];
    const uint64_t* w = words(entries_[id]);
    for (size_t j = 0; j < vals.size(); ++j)
      if (test(w, base + static_cast<uint64_t>(vals[j]) * stride[pos])) ++out[j];
  };
  const auto& list = lists_[static_cast<size_t>(p)];
  if (nat::nCr(static_cast<int64_t>(set.size()), k) < list.size()) {
    // Few set values: look up each parameter tuple they form with p.
    std::vector<int64_t> c(static_cast<size_t>(k)), params(static_cast<size_t>(t_));
    for (int64_t i = 0; i < k; ++i) c[i] = i;
    do {
      int64_t pos = 0, o = 0;
      for (int64_t i = 0; i < k; ++i) {
        const int64_t q = set[static_cast<size_t>(c[i])];
        if (q < p) pos = o + 1;
        params[o++] = q;
      }
      std::copy_backward(params.begin() + pos, params.begin() + k, params.begin() + t_);
      params[pos] = p;
      const uint32_t id = find(params.data());
      if (id != kNone) countEntry(id, pos);
    } while (kern_tupls::nextLexCombination(c, static_cast<int64_t>(set.size())));
    return;
  }
  for (uint32_t id : list) {
    if (entries_[id].count == 0) continue;
    const uint16_t* key = this->key(id);
    int64_t pos = -1;
    bool complete = true;
    for (int64_t i = 0; i < t_ && complete; ++i) {
      if (key[i] == p)
        pos = i;
      else
        complete = row[key[i]] >= 0;
    }
    if (complete) countEntry(id, pos);
  }
}

// ---- tuples holding given pairs -------------------------------------------

template <class F>
void SparsePool::forMatching(uint32_t id, const IntSeq& params, const IntSeq& vals, F f) const {
  const uint16_t* k = key(id);
  std::vector<uint64_t> stride(static_cast<size_t>(t_));
  strides(k, stride.data());
  uint64_t base = 0;
  IntSeq freePos;
  size_t j = 0;
  for (int64_t i = 0; i < t_; ++i) {
    if (j < params.size() && params[j] == k[i]) {
      base += static_cast<uint64_t>(vals[j++]) * stride[i];
    } else {
      freePos.push_back(i);
    }
  }
  // Odometer over the free positions, the last one fastest.
  IntSeq odo(freePos.size(), 0);
  for (;;) {
    uint64_t index = base;
    for (size_t i = 0; i < freePos.size(); ++i)
      index += static_cast<uint64_t>(odo[i]) * stride[freePos[i]];
    f(index);
    size_t i = freePos.size();
    while (i > 0) {
      --i;
      if (++odo[i] < domains_[k[freePos[i]]]) break;
      odo[i] = 0;
      if (i == 0) return;
    }
    if (freePos.empty()) return;
  }
}

namespace {

bool holdsAll(const uint16_t* k, int64_t t, const SparsePool::IntSeq& params) {
  size_t j = 0;
  for (int64_t i = 0; i < t && j < params.size(); ++i)
    if (k[i] == params[j]) ++j;
  return j == params.size();
}

}  // namespace

void SparsePool::supersets(const IntSeq& params, const IntSeq& vals, IntSeq& out) const {
  if (params.empty()) nat::failRange("a set of pairs needs at least one pair");
  if (static_cast<int64_t>(params.size()) > t_) return;
  size_t shortest = 0;
  for (size_t j = 1; j < params.size(); ++j)
    if (lists_[params[j]].size() < lists_[params[shortest]].size()) shortest = j;
  std::vector<uint64_t> stride(static_cast<size_t>(t_));
  for (uint32_t id : lists_[params[shortest]]) {
    if (entries_[id].count == 0 || !holdsAll(key(id), t_, params)) continue;
    const uint64_t* w = words(entries_[id]);
    strides(key(id), stride.data());
    forMatching(id, params, vals, [&](uint64_t index) {
      if (test(w, index)) appendTuple(key(id), stride.data(), index, out);
    });
  }
}


}  // namespace orvane::vudev
