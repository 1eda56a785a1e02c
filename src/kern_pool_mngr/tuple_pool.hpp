// The pool of uncovered value tuples of the default VUDEV pool manager:
// what every form of it answers, and the parts they share (domains, the
// number of pooled tuples holding each pair, the tally of exact counts).
//
// Two forms: SparsePool keeps the parameter tuples it holds in insertion
// order behind a hash, for a bounded pool or a range of the tuple space;
// DensePool keeps every parameter tuple of the space in one array indexed
// by its rank, for a pool that holds the whole space at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::vudev {

// Whether the tuple a row takes after `listed` others joins the list of
// the row's covered tuples (see TuplePool::removeRow): at the first one
// past `mostListed` the list is given up, its memory freed.
inline bool listedTuple(int64_t listed, int64_t mostListed, std::vector<int64_t>& covered) {
  if (mostListed < 0 || listed < mostListed) return true;
  if (listed == mostListed) std::vector<int64_t>().swap(covered);
  return false;
}

class TuplePool {
 public:
  using IntSeq = std::vector<int64_t>;

  // Domains of at least 1, at most 65535 parameters, 0 <= strength <= n.
  TuplePool(IntSeq domains, int64_t strength);
  virtual ~TuplePool() = default;
  TuplePool(const TuplePool&) = delete;
  TuplePool& operator=(const TuplePool&) = delete;

  int64_t strength() const { return t_; }
  int64_t numParams() const { return static_cast<int64_t>(domains_.size()); }
  const IntSeq& domains() const { return domains_; }
  int64_t size() const { return poolSize_; }
  int64_t numParamTupls() const { return alive_; }
  // Pooled tuples holding the pair.
  int64_t pairCount(int64_t p, int64_t v) const { return pairCounts_[pairIndex(p, v)]; }

  // Bytes held by the pool's arrays.
  virtual uint64_t bytes() const = 0;
  // Room for this many parameter tuples, taken at once.
  virtual void reserve(uint64_t nParamTupls) = 0;

  // The calls below take parameters ascending with their values aligned,
  // and rows with one entry per parameter (-1 unset), checked by the caller.

  // Pools a value tuple; false when it was pooled already.
  virtual bool add(const int64_t* params, const int64_t* vals) = 0;
  // Takes a pooled tuple out; 1 when it was pooled, else 0.
  virtual int remove(const int64_t* params, const int64_t* vals) = 0;
  virtual bool contains(const int64_t* params, const int64_t* vals) const = 0;
  // Takes out every pooled tuple that the row covers, in pool order, and
  // appends each one's parameters and values (t + t numbers) to `covered`
  // when given; returns how many left. With `mostListed` not negative, a
  // row covering more tuples than that leaves `covered` empty (the list is
  // given up as soon as it grows past it).
  virtual int64_t removeRow(const int64_t* row, IntSeq* covered, int64_t mostListed) = 0;
  // The pooled tuples holding all the given pairs (at most strength of
  // them; more give none), as removeRow appends them.
  virtual void supersets(const IntSeq& params, const IntSeq& vals, IntSeq& out) const = 0;
  // Takes those tuples out; returns how many left.
  int64_t removeSupersets(const IntSeq& params, const IntSeq& vals);

  // The lowest value tuple (values in parameter order, compared as
  // sequences) of the first pooled parameter tuple; false for an empty pool.
  virtual bool first(IntSeq& params, IntSeq& vals) const = 0;

  // For the "exact" best pair: over the pooled tuples holding a pair
  // (q, row[q]) for some q of newParams (each tuple once), every tuple
  // that differs from the row in exactly one pair counts 1 for that pair.
  // `reach` limits it to the tuples whose differing pair is of a parameter
  // the row leaves unset, or to those of a parameter it sets.
  // Appends (p, v, count) triples for the pairs counted.
  enum class Reach { Both = 0, Unset = 1, Set = 2 };
  virtual void exactCounts(const int64_t* row, const IntSeq& newParams, Reach reach,
                           IntSeq& out) = 0;
  // For each value v of `vals`: the pooled tuples made of (p, v) and
  // strength - 1 set pairs of the row. p is unset in the row.
  virtual void ipogCounts(const int64_t* row, int64_t p, const IntSeq& vals, IntSeq& out) const = 0;

  // Pooled parameter tuples in pool order: parameters (ascending) and
  // pooled-tuple count.
  virtual void paramTupls(IntSeq& keys, IntSeq& counts) const = 0;
  // Values of every pooled tuple of a parameter tuple (t per tuple, in
  // increasing order); nothing when it is not pooled.
  virtual void tuplesOf(const int64_t* params, IntSeq& vals) const = 0;

 protected:
  size_t pairIndex(int64_t p, int64_t v) const {
    return static_cast<size_t>(pairOffset_[static_cast<size_t>(p)] + v);
  }
  // The tally of exactCounts: one more tuple for the pair; then the
  // counted pairs as (p, v, count) triples, the tally cleared.
  void bump(int64_t p, int64_t v) { bumpPair(pairIndex(p, v)); }
  void bumpPair(size_t pi) {
    if (scratch_[pi]++ == 0) touched_.push_back(static_cast<int64_t>(pi));
  }
  void emitCounts(IntSeq& out);
  // The same tally without the list of pairs counted (no branch per
  // tuple); emitAllCounts then looks at every pair.
  void addToPair(size_t pi, int64_t n) { scratch_[pi] += n; }
  void emitAllCounts(IntSeq& out);

  IntSeq domains_;
  int64_t t_;
  IntSeq pairOffset_;
  std::vector<int64_t> pairCounts_;
  int64_t poolSize_ = 0;
  int64_t alive_ = 0;

 private:
  std::vector<int64_t> scratch_;
  std::vector<int64_t> touched_;
};

}  // namespace orvane::vudev
