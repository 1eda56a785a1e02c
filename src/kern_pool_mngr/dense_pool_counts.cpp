// Queries of the dense tuple pool for the best-pair heuristics and for
// tuples learnt forbidden. Each walks the parameter tuples it needs in
// increasing rank and reads their words a few steps ahead.
#include <algorithm>
#include <climits>
#include <string>

#include "dense_pool.hpp"
#include "orvane_native/errors.hpp"

namespace orvane::vudev {

namespace nat = orvane::native;

namespace {

// Hands each parameter tuple of a walk to `visit` some steps after it was
// met, having asked the memory for its word in between. T: the strength,
// 0 when it is known only at run time.
template <int T, class Visit>
class ReadAhead {
 public:
  ReadAhead(const uint64_t* words, const uint64_t* live, Visit& visit)
      : words_(words), live_(live), visit_(visit) {}
  ~ReadAhead() { drain(); }

  // Ranks with nothing pooled are passed over.
  void operator()(uint64_t rank, const uint16_t* c) {
    if (!((live_[rank >> 6] >> (rank & 63)) & 1)) return;
    __builtin_prefetch(words_ + rank);
    if (size_ == kAhead) pop();
    Item& it = ring_[(head_ + size_) % kAhead];
    it.rank = rank;
    std::copy(c, c + kLen, it.c);
    ++size_;
  }
  void drain() {
    while (size_ > 0) pop();
  }

 private:
  static constexpr size_t kAhead = 16;
  static constexpr int kLen = T ? T : ComboRanks::kMaxStrength;
  struct Item {
    uint64_t rank;
    uint16_t c[kLen];
  };
  const uint64_t* words_;
  const uint64_t* live_;
  Visit& visit_;
  Item ring_[kAhead];
  size_t head_ = 0, size_ = 0;

  void pop() {
    visit_(ring_[head_].rank, ring_[head_].c);
    head_ = (head_ + 1) % kAhead;
    --size_;
  }
};

}  // namespace

void DensePool::exactCounts(const int64_t* row, const IntSeq& newParams, Reach reach,
                            IntSeq& out) {
  switch (t_) {
    case 2: exactCountsOf<2>(row, newParams, reach); break;
    case 3: exactCountsOf<3>(row, newParams, reach); break;
    case 4: exactCountsOf<4>(row, newParams, reach); break;
    case 5: exactCountsOf<5>(row, newParams, reach); break;
    case 6: exactCountsOf<6>(row, newParams, reach); break;
    default: exactCountsOf<0>(row, newParams, reach);
  }
  emitAllCounts(out);
}

template <int T>
void DensePool::exactCountsOf(const int64_t* row, const IntSeq& newParams, Reach reach) {
  const int64_t t = T ? T : t_;
  const size_t n = domains_.size();
  // Position of each parameter's first mention among the new ones.
  std::vector<int32_t> order(n, -1);
  for (size_t j = 0; j < newParams.size(); ++j)
    if (order[static_cast<size_t>(newParams[j])] < 0)
      order[static_cast<size_t>(newParams[j])] = static_cast<int32_t>(j);
  // Parameter tuples at most one pair short of the row; a tuple holding an
  // earlier new pair was counted with that one, so those are left out.
  // By position: the row's value, whether new, the first pair's index.
  std::vector<uint8_t> kind(n), isNew(n);
  std::vector<int64_t> val(n), pairAt(n);
  for (size_t pos = 0; pos < n; ++pos) {
    val[pos] = row[paramAt_[pos]];
    kind[pos] = val[pos] >= 0 ? ComboWalk::kFirm : ComboWalk::kLoose;
    isNew[pos] = order[paramAt_[pos]] >= 0;
    pairAt[pos] = pairOffset_[paramAt_[pos]];
  }
  auto visit = [&](uint64_t rank, const uint16_t* c) {
    uint64_t w = words_[rank];
    if (w == 0) return;
    uint64_t stride[T ? T : ComboRanks::kMaxStrength];
    uint64_t size = 1, base = 0;
    int64_t unsetPos = -1, nNew = 0, newPos = -1;
    for (int64_t i = 0; i < t; ++i) {
      const uint16_t pos = c[i];
      const int64_t x = val[pos];
      stride[i] = size;
      size *= static_cast<uint64_t>(domAt_[pos]);
      if (isNew[pos]) {
        ++nNew;
        newPos = i;
      }
      if (x < 0)
        unsetPos = i;
      else
        base += static_cast<uint64_t>(x) * stride[i];
    }
    const int64_t skip = nNew == 1 ? newPos : -1;
    if (size <= 64 && size == (uint64_t{1} << t)) {
      // Two values per parameter, the map in the word itself: the tuple one
      // value away at position i is the index with bit i flipped.
      if (unsetPos >= 0) {
        const size_t pi = static_cast<size_t>(pairAt[c[unsetPos]]);
        addToPair(pi, (w >> base) & 1);
        addToPair(pi + 1, (w >> (base | (uint64_t{1} << unsetPos))) & 1);
        return;
      }
      for (int64_t i = 0; i < t; ++i) {
        if (i == skip) continue;
        const uint16_t pos = c[i];
        addToPair(static_cast<size_t>(pairAt[pos] + 1 - val[pos]),
                  (w >> (base ^ (uint64_t{1} << i))) & 1);
      }
      return;
    }
    const uint64_t* m = size <= 64 ? &w : big_.data() + w;
    if (unsetPos >= 0) {
      const uint16_t pos = c[unsetPos];
      const uint64_t s = stride[unsetPos];
      for (int64_t v = 0; v < domAt_[pos]; ++v)
        addToPair(static_cast<size_t>(pairAt[pos] + v), test(m, base + static_cast<uint64_t>(v) * s));
      return;
    }
    // Every pair set: the tuples one other value away, still holding a
    // new pair.
    for (int64_t i = 0; i < t; ++i) {
      if (i == skip) continue;
      const uint16_t pos = c[i];
      const int64_t x = val[pos];
      const uint64_t s = stride[i], b = base - static_cast<uint64_t>(x) * s;
      for (int64_t v = 0; v < domAt_[pos]; ++v)
        addToPair(static_cast<size_t>(pairAt[pos] + v),
                  (v != x) & test(m, b + static_cast<uint64_t>(v) * s));
    }
  };
  for (size_t j = 0; j < newParams.size(); ++j) {
    const int64_t p = newParams[j];
    if (order[static_cast<size_t>(p)] != static_cast<int32_t>(j)) continue;
    const uint16_t pos = posOf_[static_cast<size_t>(p)];
    {
      ReadAhead<T, decltype(visit)> ahead(words_.data(), live_.data(), visit);
      if (reach == Reach::Set)
        ComboWalk(ranks_, kind, {pos}, 0).run(ahead);
      else
        ComboWalk(ranks_, kind, {pos}, 1, reach == Reach::Unset).run(ahead);
    }
    kind[pos] = ComboWalk::kOut;
  }
}

void DensePool::ipogCounts(const int64_t* row, int64_t p, const IntSeq& vals, IntSeq& out) const {
  out.assign(vals.size(), 0);
  const size_t n = domains_.size();
  std::vector<uint8_t> kind(n, ComboWalk::kOut);
  for (size_t pos = 0; pos < n; ++pos)
    if (row[paramAt_[pos]] >= 0) kind[pos] = ComboWalk::kFirm;
  const uint16_t pos = posOf_[static_cast<size_t>(p)];
  kind[pos] = ComboWalk::kFirm;
  Tupl tu;
  auto visit = [&](uint64_t rank, const uint16_t* c) {
    uint64_t local;
    const uint64_t* m = read(rank, c, tu, local);
    if (!m) return;
    uint64_t base = 0;
    int64_t at = 0;
    for (int64_t i = 0; i < t_; ++i) {
      if (c[i] == pos)
        at = i;
      else
        base += static_cast<uint64_t>(row[paramAt_[c[i]]]) * tu.stride[i];
    }
    for (size_t j = 0; j < vals.size(); ++j)
      if (test(m, base + static_cast<uint64_t>(vals[j]) * tu.stride[at])) ++out[j];
  };
  ReadAhead<0, decltype(visit)> ahead(words_.data(), live_.data(), visit);
  ComboWalk(ranks_, kind, {pos}, 0).run(ahead);
}

void DensePool::supersets(const IntSeq& params, const IntSeq& vals, IntSeq& out) const {
  if (params.empty()) nat::failRange("a set of pairs needs at least one pair");
  if (static_cast<int64_t>(params.size()) > t_) return;
  // The pairs by position.
  std::vector<std::pair<uint16_t, int64_t>> core;
  for (size_t j = 0; j < params.size(); ++j)
    core.emplace_back(posOf_[static_cast<size_t>(params[j])], vals[j]);
  std::sort(core.begin(), core.end());
  std::vector<uint16_t> required;
  for (const auto& pv : core) required.push_back(pv.first);
  const std::vector<uint8_t> kind(domains_.size(), ComboWalk::kFirm);
  Tupl tu;
  ComboWalk(ranks_, kind, required, 0).run([&](uint64_t rank, const uint16_t* c) {
    if (!isLive(rank)) return;
    uint64_t local;
    const uint64_t* m = read(rank, c, tu, local);
    if (!m) return;
    uint64_t base = 0;
    int64_t freePos[ComboRanks::kMaxStrength], nFree = 0;
    size_t j = 0;
    for (int64_t i = 0; i < t_; ++i) {
      if (j < core.size() && core[j].first == c[i])
        base += static_cast<uint64_t>(core[j++].second) * tu.stride[i];
      else
        freePos[nFree++] = i;
    }
    // Odometer over the free positions, the first one fastest: increasing
    // map index.
    int64_t odo[ComboRanks::kMaxStrength] = {};
    for (;;) {
      uint64_t i = base;
      for (int64_t k = 0; k < nFree; ++k) i += static_cast<uint64_t>(odo[k]) * tu.stride[freePos[k]];
      if (test(m, i)) appendTuple(tu, i, out);
      int64_t k = 0;
      for (; k < nFree; ++k) {
        if (++odo[k] < domAt_[c[freePos[k]]]) break;
        odo[k] = 0;
      }
      if (k == nFree) return;
    }
  });
}

void DensePool::owedCounts(const int64_t* row, const IntSeq& fixTime,
                           const std::vector<uint8_t>& isNew, const IntSeq& mustHold,
                           const IntSeq& pairParams, const IntSeq& pairVals, IntSeq& out) {
  const size_t n = domains_.size();
  std::vector<uint8_t> kind(n, ComboWalk::kOut), fresh(n), isPairPos(n, 0);
  std::vector<int64_t> val(n), time(n), pairAt(n);  // by position
  for (size_t pos = 0; pos < n; ++pos) {
    const size_t p = paramAt_[pos];
    val[pos] = row[p];
    if (val[pos] >= 0) kind[pos] = ComboWalk::kFirm;
    time[pos] = fixTime[p];
    fresh[pos] = isNew[p];
    pairAt[pos] = pairOffset_[p];
  }
  std::vector<uint16_t> required;
  for (const IntSeq* ps : {&mustHold, &pairParams}) {
    for (int64_t p : *ps) {
      if (row[p] < 0) return;
      required.push_back(posOf_[static_cast<size_t>(p)]);
    }
  }
  std::sort(required.begin(), required.end());
  required.erase(std::unique(required.begin(), required.end()), required.end());
  // A tuple that holds the pairs and differs from the row in one pair:
  // that pair is the one pair that differs from the row, if any.
  int64_t nDiff = 0, forcedPos = -1, forcedVal = -1;
  for (size_t j = 0; j < pairParams.size(); ++j) {
    const uint16_t pos = posOf_[static_cast<size_t>(pairParams[j])];
    isPairPos[pos] = 1;
    if (pairVals[j] != val[pos]) {
      ++nDiff;
      forcedPos = pos;
      forcedVal = pairVals[j];
    }
  }
  if (nDiff > 1) return;
  Tupl tu;
  auto visit = [&](uint64_t rank, const uint16_t* c) {
    uint64_t local;
    const uint64_t* m = read(rank, c, tu, local);
    if (!m) return;
    // The fix that completed the parameter tuple, and its new pairs here.
    int64_t latest = INT64_MIN, nNew = 0, newPos = -1;
    uint64_t base = 0;
    for (int64_t i = 0; i < t_; ++i) {
      latest = std::max(latest, time[c[i]]);
      base += static_cast<uint64_t>(val[c[i]]) * tu.stride[i];
    }
    for (int64_t i = 0; i < t_; ++i) {
      if (time[c[i]] == latest && fresh[c[i]]) {
        ++nNew;
        newPos = i;
      }
    }
    if (nNew == 0) return;
    for (int64_t i = 0; i < t_; ++i) {
      const uint16_t pos = c[i];
      if ((nNew == 1 && i == newPos) || (nDiff == 1 ? pos != forcedPos : isPairPos[pos] != 0))
        continue;
      const int64_t x = val[pos];
      const uint64_t s = tu.stride[i], b = base - static_cast<uint64_t>(x) * s;
      for (int64_t v = 0; v < domAt_[pos]; ++v)
        if (v != x && (nDiff == 0 || v == forcedVal))
          addToPair(static_cast<size_t>(pairAt[pos] + v), test(m, b + static_cast<uint64_t>(v) * s));
    }
  };
  {
    ReadAhead<0, decltype(visit)> ahead(words_.data(), live_.data(), visit);
    ComboWalk(ranks_, kind, required, 0).run(ahead);
  }
  emitAllCounts(out);
}

}  // namespace orvane::vudev
