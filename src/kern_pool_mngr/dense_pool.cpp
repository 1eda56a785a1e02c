// Storage of the dense tuple pool: the word of each rank, filling, adding
// and taking out tuples, and listing them.
#include "dense_pool.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "kern_tupls/lex_combination.hpp"
#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"

namespace orvane::vudev {

namespace nat = orvane::native;

namespace {

// Parameter tuples by how many parameters of each domain size they take:
// calls f(number of such parameter tuples, their map size) for every way
// of taking t; false when there are too many ways to look at.
template <class F>
bool forDomainMixes(const std::vector<std::pair<int64_t, int64_t>>& classes, int64_t t, F f) {
  // Caps the recursion at 2^20 calls, shared by all branches through the reference in Rec.
  int64_t budget = 1 << 20;
  struct Rec {
    const std::vector<std::pair<int64_t, int64_t>>& cl;
    F& f;
    int64_t& budget;
    // Takes k parameters of class j, which multiplies the count by C(m, k) and the map size by
    // d^k. For three 2-valued and one 3-valued parameter at t = 2, it reports 3 parameter tuples
    // of size 6 and 3 of size 4, together C(4, 2) = 6.
    bool go(size_t j, int64_t left, uint64_t count, uint64_t size) {
      if (--budget < 0) return false;
      if (left == 0) {
        f(count, size);
        return true;
      }
      // The classes ran out before t parameters were taken: this branch is no valid mix, but the
      // enumeration goes on.
      if (j == cl.size()) return true;
      const auto [d, m] = cl[j];
      uint64_t sz = size;
      for (int64_t k = 0; k <= std::min(left, m); ++k) {
        if (!go(j + 1, left - k, nat::satMul(count, nat::nCr(m, k)), sz)) return false;
        sz = nat::satMul(sz, static_cast<uint64_t>(d));
      }
      return true;
    }
  } rec{classes, f, budget};
  return rec.go(0, t, 1, 1);
}

}  // namespace

// Works from classes of equal domain size instead of walking every parameter tuple, so that a
// space far too large to allocate can still be measured. Positions are held in 16 bits, hence the
// limit on n.
uint64_t DensePool::bytesNeeded(const IntSeq& domains, int64_t strength) {
  const int64_t n = static_cast<int64_t>(domains.size());
  if (strength < 1 || strength > n || strength > ComboRanks::kMaxStrength || n > 65535)
    return nat::kSaturated;
  const uint64_t total = nat::nCr(n, strength);
  if (total >= (uint64_t{1} << 56)) return nat::kSaturated;
  std::vector<std::pair<int64_t, int64_t>> classes;  // (domain size, parameters)
  IntSeq sorted = domains;
  // Sorting puts equal domain sizes next to each other, so comparing with the last class is enough
  // to group them.
  std::sort(sorted.begin(), sorted.end());
  for (int64_t d : sorted) {
    if (!classes.empty() && classes.back().first == d)
      ++classes.back().second;
    else
      classes.emplace_back(d, 1);
  }
  // One word per rank, plus a block for each map over 64 bits: a map of 100 value tuples adds 1
  // count word and 2 map words.
  uint64_t words = total;
  const bool ok = forDomainMixes(classes, strength, [&](uint64_t count, uint64_t size) {
    if (size > 64) words = nat::satAdd(words, nat::satMul(count, 1 + (size + 63) / 64));
  });
  if (!ok || words >= (uint64_t{1} << 58)) return nat::kSaturated;
  uint64_t pairs = 0;
  for (int64_t d : domains) pairs += static_cast<uint64_t>(d);
  const uint64_t liveWords = (total + 63) / 64;
  return (words + liveWords) * 8 + pairs * 16 + static_cast<uint64_t>(strength * n) * 8;
}

namespace {

// Runs while ranks_ is being initialised, so a space that is too large fails before words_ and
// live_ are sized from its total.
ComboRanks denseRanks(const TuplePool::IntSeq& domains, int64_t strength) {
  if (DensePool::bytesNeeded(domains, strength) == nat::kSaturated)
    nat::failRange("the tuple space of strength " + std::to_string(strength) +
                   " is beyond a dense pool");
  return ComboRanks(static_cast<int64_t>(domains.size()), strength);
}

}  // namespace

DensePool::DensePool(IntSeq domains, int64_t strength, const IntSeq& order)
    : TuplePool(std::move(domains), strength),
      ranks_(denseRanks(domains_, strength)),
      words_(static_cast<size_t>(ranks_.total())),
      live_(static_cast<size_t>((ranks_.total() + 63) / 64)) {
  const size_t n = domains_.size();
  if (order.size() != n) nat::failRange("the parameter order must hold every parameter once");
  paramAt_.resize(n);
  // UINT16_MAX marks a parameter not placed yet. It can't be a real position, since n is at most
  // 65535 and positions end at n - 1. With n entries, all in range and none repeated, the order is
  // a permutation.
  posOf_.assign(n, UINT16_MAX);
  domAt_.resize(n);
  for (size_t pos = 0; pos < n; ++pos) {
    const int64_t p = order[pos];
    nat::checkIndex(p, numParams(), "parameter index");
    if (posOf_[static_cast<size_t>(p)] != UINT16_MAX)
      nat::failRange("the parameter order repeats parameter " + std::to_string(p));
    paramAt_[pos] = static_cast<uint16_t>(p);
    posOf_[static_cast<size_t>(p)] = static_cast<uint16_t>(pos);
    domAt_[pos] = domains_[static_cast<size_t>(p)];
  }
}

uint64_t DensePool::bytes() const {
  return words_.bytes() + live_.bytes() + big_.capacity() * 8 + pairCounts_.capacity() * 16 + ranks_.bytes();
}

// ---- one parameter tuple ------------------------------------------------

void DensePool::toPositions(const int64_t* params, const int64_t* vals, uint16_t* c,
                            int64_t* v) const {
  // Insertion sort by position that moves the values along, because parameters in ascending order
  // need not be in ascending order of position.
  for (int64_t i = 0; i < t_; ++i) {
    const uint16_t pos = posOf_[static_cast<size_t>(params[i])];
    int64_t j = i;
    for (; j > 0 && c[j - 1] > pos; --j) {
      c[j] = c[j - 1];
      v[j] = v[j - 1];
    }
    c[j] = pos;
    v[j] = vals[i];
  }
}

// For domains 2, 3, 4 by position the strides are 1, 2, 6, so values 1, 2, 3 give 1 + 4 + 18 = 23.
// Each value must lie within its domain, or the index would name another tuple.
uint64_t DensePool::index(const Tupl& tu, const int64_t* vByPos) const {
  uint64_t idx = 0;
  for (int64_t i = 0; i < t_; ++i) idx += static_cast<uint64_t>(vByPos[i]) * tu.stride[i];
  return idx;
}

// Inverse of index(): 23 with strides 1, 2, 6 and domains 2, 3, 4 gives 23 % 2 = 1, 11 % 3 = 2 and
// 3 % 4 = 3.
void DensePool::valuesAt(const Tupl& tu, uint64_t i, int64_t* vByPos) const {
  for (int64_t k = 0; k < t_; ++k)
    vByPos[k] = static_cast<int64_t>(i / tu.stride[k] % static_cast<uint64_t>(domAt_[tu.c[k]]));
}

void DensePool::appendTuple(const Tupl& tu, uint64_t i, IntSeq& out) const {
  int64_t v[ComboRanks::kMaxStrength];
  valuesAt(tu, i, v);
  std::pair<int64_t, int64_t> pv[ComboRanks::kMaxStrength];
  sortedPairs(tu.c, v, pv);
  appendPairs(pv, out);
}

void DensePool::sortedPairs(const uint16_t* c, const int64_t* v,
                            std::pair<int64_t, int64_t>* pv) const {
  for (int64_t k = 0; k < t_; ++k) pv[k] = {paramAt_[c[k]], v[k]};
  std::sort(pv, pv + t_);
}

void DensePool::appendPairs(const std::pair<int64_t, int64_t>* pv, IntSeq& out) const {
  for (int64_t k = 0; k < t_; ++k) out.push_back(pv[k].first);
  for (int64_t k = 0; k < t_; ++k) out.push_back(pv[k].second);
}

// For a large map the word points at the first map word, so the count sits one entry before it.
int64_t DensePool::count(uint64_t rank, const Tupl& tu) const {
  const uint64_t w = words_[rank];
  if (w == 0) return 0;
  return tu.size <= 64 ? __builtin_popcountll(w) : static_cast<int64_t>(big_[w - 1]);
}

template <class F>
void DensePool::forEachSet(uint64_t rank, const Tupl& tu, F f) const {
  uint64_t local;
  const uint64_t* m = mapOf(rank, tu, local);
  if (!m) return;
  const uint64_t nWords = (tu.size + 63) / 64;
  for (uint64_t j = 0; j < nWords; ++j)
    for (uint64_t bits = m[j]; bits; bits &= bits - 1)
      f(j * 64 + static_cast<uint64_t>(__builtin_ctzll(bits)));
}

// The bit must be set on entry, as the callers check: the counts are lowered without another test.
void DensePool::take(uint64_t rank, const Tupl& tu, uint64_t i, const int64_t* vByPos) {
  const uint64_t bit = uint64_t{1} << (i & 63);
  bool dead;
  if (tu.size <= 64) {
    words_[rank] &= ~bit;
    dead = words_[rank] == 0;
  } else {
    const uint64_t at = words_[rank];
    big_[at + (i >> 6)] &= ~bit;
    dead = --big_[at - 1] == 0;
    // The block stays in big_ but is no longer referenced; a later add() to this rank appends a
    // new one.
    if (dead) words_[rank] = 0;
  }
  --poolSize_;
  for (int64_t k = 0; k < t_; ++k) --pairCounts_[pairIndex(paramAt_[tu.c[k]], vByPos[k])];
  if (dead) {
    --alive_;
    clearLive(rank, 1);
  }
}

// ---- filling ----------------------------------------------------------------

DensePool::FillStep DensePool::fillFrom(uint64_t& next, int64_t maxTuples,
                                        const std::vector<const int64_t*>& rows) {
  // The ranks from next on must not have been filled yet, since their words are overwritten and
  // their tuples are added to the running counts.
  FillStep st;
  if (next >= ranks_.total()) return st;
  std::vector<uint16_t> c(static_cast<size_t>(t_));
  ranks_.unrank(next, c.data());
  const uint16_t n = static_cast<uint16_t>(numParams());
  Tupl tu;
  int64_t v[ComboRanks::kMaxStrength];
  for (;;) {
    describe(c.data(), tu);
    const uint64_t rank = next;
    // Every value tuple, then out with those a row covers.
    uint64_t* m;
    uint64_t local = 0;
    if (tu.size <= 64) {
      // A shift by 64 is undefined, so a full 64-bit map needs its own case.
      local = tu.size == 64 ? ~uint64_t{0} : (uint64_t{1} << tu.size) - 1;
      m = &local;
    } else {
      const size_t at = big_.size();
      const uint64_t nWords = (tu.size + 63) / 64;
      big_.resize(at + 1 + nWords, ~uint64_t{0});
      // Bits past the map's size must stay clear, or forEachSet() would report value tuples that
      // don't exist.
      if (tu.size % 64) big_.back() = (uint64_t{1} << (tu.size % 64)) - 1;
      big_[at] = tu.size;
      words_[rank] = at + 1;
      // Taken only after the resize, which may move the storage of big_.
      m = big_.data() + at + 1;
    }
    // Counts the full map first, to be corrected per covered tuple below. Each value of a
    // parameter occurs in size / domain tuples: with domains 2, 3, 4 a value of the 3-valued one
    // occurs in 24 / 3 = 8.
    for (int64_t k = 0; k < t_; ++k) {
      const size_t p = paramAt_[c[k]];
      const int64_t perValue = static_cast<int64_t>(tu.size / static_cast<uint64_t>(domAt_[c[k]]));
      for (int64_t x = 0; x < domAt_[c[k]]; ++x) pairCounts_[pairIndex(p, x)] += perValue;
    }
    int64_t covered = 0;
    for (const int64_t* row : rows) {
      int64_t k = 0;
      // Stops at the first unset parameter; a row covers a tuple only when it sets all t of them.
      for (; k < t_ && (v[k] = row[paramAt_[c[k]]]) >= 0; ++k) {
      }
      if (k < t_) continue;
      const uint64_t i = index(tu, v);
      // Several rows may cover the same tuple, which must be subtracted only once.
      if (!test(m, i)) continue;
      m[i >> 6] &= ~(uint64_t{1} << (i & 63));
      for (k = 0; k < t_; ++k) --pairCounts_[pairIndex(paramAt_[c[k]], v[k])];
      ++covered;
    }
    const int64_t left = static_cast<int64_t>(tu.size) - covered;
    if (tu.size <= 64) {
      words_[rank] = local;
    } else if (left == 0) {
      // Nothing is left of this map, and its block is the last one in big_, so cutting the array
      // back reclaims it.
      big_.resize(words_[rank] - 1);
      words_[rank] = 0;
    } else {
      big_[words_[rank] - 1] = static_cast<uint64_t>(left);
    }
    poolSize_ += left;
    if (left > 0) {
      ++alive_;
      setLive(rank);
    }
    ++st.paramTupls;
    st.tuples += static_cast<int64_t>(tu.size);
    st.covered += covered;
    // The limit is tested after a whole parameter tuple, so tuples may exceed maxTuples, and at
    // least one rank is filled per call.
    if (++next == ranks_.total() || st.tuples >= maxTuples) break;
    // Lexicographic order is rank order, so this keeps c in step with next without unranking
    // again.
    kern_tupls::nextLexCombination(c, n);
  }
  return st;
}

// ---- adding and taking out --------------------------------------------------

void DensePool::locate(const int64_t* params, const int64_t* vals, Spot& at) const {
  toPositions(params, vals, at.c, at.v);
  at.rank = ranks_.rank(at.c);
  describe(at.c, at.tu);
  at.i = index(at.tu, at.v);
}

bool DensePool::add(const int64_t* params, const int64_t* vals) {
  Spot at;
  locate(params, vals, at);
  const uint64_t rank = at.rank, i = at.i;
  if (isSet(rank, at.tu, i)) return false;
  // Must come before the bit is set: a zero word is what shows that the rank was dead.
  if (words_[rank] == 0) {
    ++alive_;
    setLive(rank);
  }
  if (at.tu.size <= 64) {
    words_[rank] |= uint64_t{1} << (i & 63);
  } else {
    // A new block starts with a zero count and an empty map; the shared code below then records
    // the tuple in it.
    if (words_[rank] == 0) {
      const size_t block = big_.size();
      big_.resize(block + 1 + (at.tu.size + 63) / 64, 0);
      words_[rank] = block + 1;
    }
    const uint64_t map = words_[rank];
    big_[map + (i >> 6)] |= uint64_t{1} << (i & 63);
    ++big_[map - 1];
  }
  ++poolSize_;
  for (int64_t k = 0; k < t_; ++k) ++pairCounts_[pairIndex(paramAt_[at.c[k]], at.v[k])];
  // first() skips every rank before head_, so a tuple added below it must pull it back.
  head_ = std::min(head_, rank);
  return true;
}

int DensePool::remove(const int64_t* params, const int64_t* vals) {
  Spot at;
  locate(params, vals, at);
  if (!isSet(at.rank, at.tu, at.i)) return 0;
  take(at.rank, at.tu, at.i, at.v);
  return 1;
}

bool DensePool::contains(const int64_t* params, const int64_t* vals) const {
  Spot at;
  locate(params, vals, at);
  return isSet(at.rank, at.tu, at.i);
}

int64_t DensePool::removeRow(const int64_t* row, IntSeq* covered, int64_t mostListed) {
  // The common strengths get a copy with a constant loop length; 0 stands for reading t_ at run
  // time.
  switch (t_) {
    case 2: return removeRowOf<2>(row, covered, mostListed);
    case 3: return removeRowOf<3>(row, covered, mostListed);
    case 4: return removeRowOf<4>(row, covered, mostListed);
    case 5: return removeRowOf<5>(row, covered, mostListed);
    case 6: return removeRowOf<6>(row, covered, mostListed);
    default: return removeRowOf<0>(row, covered, mostListed);
  }
}

// With `covered`, each tuple taken is appended to it (parameters in
// increasing order, then their values), in the order of the walk.
template <int T>
int64_t DensePool::removeRowOf(const int64_t* row, IntSeq* covered, int64_t mostListed) {
  const int64_t t = T ? T : t_;
  const size_t n = domains_.size();
  std::vector<uint8_t> kind(n, ComboWalk::kOut);
  std::vector<int64_t> val(n), taken(n, 0);  // by position
  for (size_t pos = 0; pos < n; ++pos) {
    val[pos] = row[paramAt_[pos]];
    // Only set positions become candidates, so the walk yields just the parameter tuples the row
    // sets completely.
    if (val[pos] >= 0) kind[pos] = ComboWalk::kFirm;
  }
  int64_t removed = 0, died = 0;
  ComboWalk(ranks_, kind, {}, 0).run([&](uint64_t rank, const uint16_t* c) {
    // Besides saving a read of the word, this keeps dead ranks from the large-map branch, where a
    // zero word would not point at a block.
    if (!isLive(rank)) return;
    uint64_t w = words_[rank];
    uint64_t i = 0, stride = 1;
    for (int64_t k = 0; k < t; ++k) {
      i += static_cast<uint64_t>(val[c[k]]) * stride;
      stride *= static_cast<uint64_t>(domAt_[c[k]]);
    }
    uint64_t hit;
    // Updates are written as arithmetic on hit, which is 0 or 1, so a tuple that was already gone
    // changes nothing and needs no branch.
    if (stride <= 64) {
      hit = (w >> i) & 1;
      w &= ~(hit << i);
      words_[rank] = w;
      const uint64_t dead = hit & (w == 0);
      clearLive(rank, dead);
      died += dead;
    } else {
      uint64_t& word = big_[w + (i >> 6)];
      hit = (word >> (i & 63)) & 1;
      word &= ~(hit << (i & 63));
      uint64_t& count = big_[w - 1];
      count -= hit;
      // A live rank had a count of at least 1, so reaching 0 means that this hit took its last
      // tuple.
      if (count == 0) {
        words_[rank] = 0;
        clearLive(rank, 1);
        died += hit;
      }
    }
    removed += static_cast<int64_t>(hit);
    // The row has one value per position, so one counter per position can gather the losses, which
    // are applied to the pair counts once after the walk.
    for (int64_t k = 0; k < t; ++k) taken[c[k]] += static_cast<int64_t>(hit);
    // removed already includes this tuple, so removed - 1 is its zero-based index among those
    // taken.
    if (covered && hit && listedTuple(removed - 1, mostListed, *covered)) {
      int64_t v[ComboRanks::kMaxStrength];
      for (int64_t k = 0; k < t; ++k) v[k] = val[c[k]];
      std::pair<int64_t, int64_t> pv[ComboRanks::kMaxStrength];
      sortedPairs(c, v, pv);
      appendPairs(pv, *covered);
    }
  });
  for (size_t pos = 0; pos < n; ++pos)
    if (taken[pos]) pairCounts_[pairIndex(paramAt_[pos], val[pos])] -= taken[pos];
  poolSize_ -= removed;
  alive_ -= died;
  return removed;
}

// ---- listing ------------------------------------------------------------------

bool DensePool::first(IntSeq& params, IntSeq& vals) const {
  const uint64_t total = ranks_.total();
  while (head_ < total && !isLive(head_)) ++head_;
  // head_ keeps its place between calls, so dead ranks at the front are not scanned again unless
  // add() moves it back.
  if (head_ == total) return false;
  uint16_t c[ComboRanks::kMaxStrength];
  ranks_.unrank(head_, c);
  Tupl tu;
  describe(c, tu);
  // The lowest value tuple with the values taken in parameter order.
  std::vector<std::pair<int64_t, int64_t>> best, cur(static_cast<size_t>(t_));
  int64_t v[ComboRanks::kMaxStrength];
  // Map indexes follow the positions, not the parameter numbers, so the first set bit need not be
  // the lowest tuple and all of them are compared. The parameters are the same in each, so the
  // values decide.
  forEachSet(head_, tu, [&](uint64_t i) {
    valuesAt(tu, i, v);
    sortedPairs(c, v, cur.data());
    if (best.empty() || cur < best) best = cur;
  });
  params.clear();
  vals.clear();
  for (const auto& [p, x] : best) {
    params.push_back(p);
    vals.push_back(x);
  }
  return true;
}

// Appends t_ parameters to keys for each entry appended to counts, in rank order. Every position
// is a candidate, so the walk covers the whole space and the live bits pick out what is pooled.
void DensePool::paramTupls(IntSeq& keys, IntSeq& counts) const {
  const std::vector<uint8_t> kind(domains_.size(), ComboWalk::kFirm);
  Tupl tu;
  IntSeq key;
  ComboWalk(ranks_, kind, {}, 0).run([&](uint64_t rank, const uint16_t* c) {
    if (!isLive(rank)) return;
    describe(c, tu);
    key.clear();
    for (int64_t k = 0; k < t_; ++k) key.push_back(paramAt_[c[k]]);
    std::sort(key.begin(), key.end());
    keys.insert(keys.end(), key.begin(), key.end());
    counts.push_back(count(rank, tu));
  });
}

void DensePool::tuplesOf(const int64_t* params, IntSeq& vals) const {
  uint16_t c[ComboRanks::kMaxStrength];
  // Only the positions are needed for the rank, so the values passed along are placeholders.
  const int64_t zeros[ComboRanks::kMaxStrength] = {};
  int64_t v[ComboRanks::kMaxStrength];
  toPositions(params, zeros, c, v);
  const uint64_t rank = ranks_.rank(c);
  Tupl tu;
  describe(c, tu);
  std::vector<IntSeq> found;
  IntSeq tupl;
  forEachSet(rank, tu, [&](uint64_t i) {
    tupl.clear();
    appendTuple(tu, i, tupl);
    // Drops the first t_ entries, the parameters, which the caller already knows.
    found.emplace_back(tupl.begin() + t_, tupl.end());
  });
  // The map varies the first position fastest, so its order is not the lexicographic order of the
  // values by parameter.
  std::sort(found.begin(), found.end());
  for (const IntSeq& f : found) vals.insert(vals.end(), f.begin(), f.end());
}

}  // namespace orvane::vudev
