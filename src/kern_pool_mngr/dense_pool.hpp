// The dense form of the tuple pool, for a pool that holds the whole tuple
// space at once.
//
// Every parameter tuple of the space has one word, at its rank: its
// parameters are the t-combinations of positions in the order of the walk
// that fills the pool, ranked lexicographically (so rank order is the
// walk's order, the order in which a sparse pool would have inserted
// them). The word is the tuple map itself when the parameter tuple has at
// most 64 value tuples, else 1 + the offset in `big_` of a block holding
// its count and its map; 0 when no tuple of it is pooled. Map index: mixed
// radix over the positions, the first least significant, so the stride of
// a position is known as soon as the positions before it are.
//
// No keys, no hash and no per-parameter lists: a parameter tuple is found
// by computing its rank, and the parameter tuples that a query needs are
// walked in increasing rank. Per pooled tuple this costs one bit plus 8
// bytes per parameter tuple: about 0.5 bytes per tuple for binary
// parameters at strength 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "combo_walk.hpp"
#include "huge_array.hpp"
#include "tuple_pool.hpp"

namespace orvane::vudev {

class DensePool final : public TuplePool {
 public:
  // `order`: every parameter once, in the order of the walk that fills
  // the pool. 1 <= strength <= min(n, 16), and bytesNeeded() finite.
  DensePool(IntSeq domains, int64_t strength, const IntSeq& order);

  // Bytes of a dense pool over these domains; UINT64_MAX when the
  // strength or the size of the space is beyond a dense pool.
  static uint64_t bytesNeeded(const IntSeq& domains, int64_t strength);

  // Pools every value tuple that no row covers, for the parameter tuples
  // from rank `next` on, until `maxTuples` tuples are walked or the ranks
  // run out; `next` moves past them. Returns the tuples the rows covered.
  struct FillStep {
    int64_t paramTupls = 0, tuples = 0, covered = 0;
  };
  FillStep fillFrom(uint64_t& next, int64_t maxTuples, const std::vector<const int64_t*>& rows);
  uint64_t numRanks() const { return ranks_.total(); }

  uint64_t bytes() const override;
  void reserve(uint64_t) override {}
  bool add(const int64_t* params, const int64_t* vals) override;
  int remove(const int64_t* params, const int64_t* vals) override;
  bool contains(const int64_t* params, const int64_t* vals) const override;
  int64_t removeRow(const int64_t* row, IntSeq* covered, int64_t mostListed) override;
  void supersets(const IntSeq& params, const IntSeq& vals, IntSeq& out) const override;
  bool first(IntSeq& params, IntSeq& vals) const override;
  void exactCounts(const int64_t* row, const IntSeq& newParams, Reach reach,
                   IntSeq& out) override;
  // The counts that exactCounts with Reach::Set would have made for the
  // pairs of parameters the row sets, at the fixes that completed the
  // parameter tuples: over the parameter tuples whose parameters the row
  // all sets and that hold every parameter of mustHold, the one that a
  // parameter was fixed last (fixTime, per parameter) completed; when that
  // fix made new pairs (isNew) among them, each pooled tuple that differs
  // from the row in one pair (not at the only new one) counts 1 for it.
  // With `pairs`, only the tuples holding them count.
  void owedCounts(const int64_t* row, const IntSeq& fixTime, const std::vector<uint8_t>& isNew,
                  const IntSeq& mustHold, const IntSeq& pairParams, const IntSeq& pairVals,
                  IntSeq& out);
  void ipogCounts(const int64_t* row, int64_t p, const IntSeq& vals, IntSeq& out) const override;
  void paramTupls(IntSeq& keys, IntSeq& counts) const override;
  void tuplesOf(const int64_t* params, IntSeq& vals) const override;

 private:
  // One parameter tuple being read: positions, their strides and map size.
  struct Tupl {
    uint16_t c[ComboRanks::kMaxStrength];
    uint64_t stride[ComboRanks::kMaxStrength];
    uint64_t size;
  };
  template <int T>
  void exactCountsOf(const int64_t* row, const IntSeq& newParams, Reach reach);
  template <int T>
  int64_t removeRowOf(const int64_t* row, IntSeq* covered, int64_t mostListed);
  // A tuple given by parameters ascending: its rank, positions, values by
  // position and map index.
  struct Spot {
    uint64_t rank, i;
    uint16_t c[ComboRanks::kMaxStrength];
    int64_t v[ComboRanks::kMaxStrength];
    Tupl tu;
  };
  void locate(const int64_t* params, const int64_t* vals, Spot& at) const;
  void describe(const uint16_t* c, Tupl& tu) const {
    uint64_t s = 1;
    for (int64_t i = 0; i < t_; ++i) {
      tu.c[i] = c[i];
      tu.stride[i] = s;
      s *= static_cast<uint64_t>(domAt_[c[i]]);
    }
    tu.size = s;
  }
  // The map of a rank (an inline one copied into `local`), or null when
  // nothing of it is pooled.
  const uint64_t* mapOf(uint64_t rank, const Tupl& tu, uint64_t& local) const {
    const uint64_t w = words_[rank];
    if (w == 0) return nullptr;
    if (tu.size <= 64) {
      local = w;
      return &local;
    }
    return big_.data() + w;
  }
  static bool test(const uint64_t* w, uint64_t i) { return (w[i >> 6] >> (i & 63)) & 1u; }
  bool isLive(uint64_t rank) const { return test(live_.data(), rank); }
  void setLive(uint64_t rank) { live_[rank >> 6] |= uint64_t{1} << (rank & 63); }
  void clearLive(uint64_t rank, uint64_t died) { live_[rank >> 6] &= ~(died << (rank & 63)); }
  // Positions (ascending) and values by position of a tuple given by
  // parameters ascending.
  void toPositions(const int64_t* params, const int64_t* vals, uint16_t* c, int64_t* v) const;
  uint64_t index(const Tupl& tu, const int64_t* vByPos) const;
  // describe() and mapOf() at once.
  const uint64_t* read(uint64_t rank, const uint16_t* c, Tupl& tu, uint64_t& local) const {
    describe(c, tu);
    return mapOf(rank, tu, local);
  }
  bool isSet(uint64_t rank, const Tupl& tu, uint64_t i) const {
    uint64_t local;
    const uint64_t* m = mapOf(rank, tu, local);
    return m && test(m, i);
  }
  // Clears a pooled tuple's bit and updates the counts (values by position).
  void take(uint64_t rank, const Tupl& tu, uint64_t i, const int64_t* vByPos);
  int64_t count(uint64_t rank, const Tupl& tu) const;
  // Appends the tuple at map index i as parameters ascending then values.
  void appendTuple(const Tupl& tu, uint64_t i, IntSeq& out) const;
  // The pairs of the parameters at positions c (values by the same
  // index), in increasing parameter order.
  void sortedPairs(const uint16_t* c, const int64_t* v, std::pair<int64_t, int64_t>* pv) const;
  // Their parameters, then their values.
  void appendPairs(const std::pair<int64_t, int64_t>* pv, IntSeq& out) const;
  void valuesAt(const Tupl& tu, uint64_t i, int64_t* vByPos) const;
  // Map indexes of the pooled tuples of a rank, ascending.
  template <class F>
  void forEachSet(uint64_t rank, const Tupl& tu, F f) const;

  ComboRanks ranks_;
  std::vector<uint16_t> paramAt_;  // position -> parameter
  std::vector<uint16_t> posOf_;    // parameter -> position
  std::vector<int64_t> domAt_;     // position -> domain size
  HugeArray words_;                // one per rank
  // A bit per rank, set while something of it is pooled: small enough to
  // stay in the cache, so a walk reads the words of live ranks only.
  HugeArray live_;
  std::vector<uint64_t> big_;      // blocks: count, then the map
  mutable uint64_t head_ = 0;      // ranks before it have nothing pooled
};

}  // namespace orvane::vudev
