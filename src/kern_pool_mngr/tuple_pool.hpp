// The pool of uncovered value tuples of the default VUDEV pool manager.
//
// Each pooled parameter tuple (parameters ascending) is one entry holding a
// bit per value tuple (packed index: mixed radix, the first parameter most
// significant, so the lowest index is the value tuple that sorts first) and
// the number of bits set. Entries are kept in insertion order; an entry
// whose last tuple leaves dies where it stands and a parameter tuple that
// is pooled again becomes a new entry at the end. Dead entries are dropped
// in one compaction once they outnumber the live ones.
//
// Indexes: a hash from parameter tuple to its entry, the entries of each
// parameter, and the number of pooled tuples holding each (parameter,
// value) pair. Per pooled tuple this costs one bit plus the entry's share
// of about 40 bytes, so a pool of binary parameters at strength 3 takes
// about 6 bytes per tuple.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::vudev {

class TuplePool {
 public:
  using IntSeq = std::vector<int64_t>;

  // Domains of at least 1, at most 65535 parameters, 0 <= strength <= n.
  TuplePool(IntSeq domains, int64_t strength);

  int64_t strength() const { return t_; }
  int64_t numParams() const { return static_cast<int64_t>(domains_.size()); }
  const IntSeq& domains() const { return domains_; }
  int64_t size() const { return poolSize_; }
  int64_t numParamTupls() const { return alive_; }
  // Bytes held by the pool's arrays (their capacities), kept as they change.
  uint64_t bytes() const;
  // Room for this many parameter tuples, taken at once: a pool that will
  // hold them all grows no array by copying it.
  void reserve(uint64_t nParamTupls);

  // The calls below take parameters ascending with their values aligned,
  // and rows with one entry per parameter (-1 unset), checked by the caller.

  // Pools a value tuple; false when it was pooled already.
  bool add(const int64_t* params, const int64_t* vals);
  // Takes a pooled tuple out; 1 when it was pooled, else 0.
  int remove(const int64_t* params, const int64_t* vals);
  bool contains(const int64_t* params, const int64_t* vals) const;
  // Takes out every pooled tuple that the row covers, in entry order, and
  // appends each one's parameters and values (t + t numbers) to `covered`
  // when given; returns how many left.
  int64_t removeRow(const int64_t* row, IntSeq* covered);
  // Takes out every pooled tuple holding all the given pairs (at most
  // strength of them; more remove nothing) and appends each one as
  // removeRow does when `removed` is given; returns how many left.
  int64_t removeSupersets(const IntSeq& params, const IntSeq& vals, IntSeq* removed);
  // The same tuples, left in the pool.
  void supersets(const IntSeq& params, const IntSeq& vals, IntSeq& out) const;

  // The lowest value tuple of the first entry; false for an empty pool.
  bool first(IntSeq& params, IntSeq& vals) const;
  // Pooled tuples holding the pair.
  int64_t pairCount(int64_t p, int64_t v) const { return pairCounts_[pairIndex(p, v)]; }

  // For the "exact" best pair: over the pooled tuples holding a pair
  // (q, row[q]) for some q of newParams (each tuple once), every tuple
  // that differs from the row in exactly one pair counts 1 for that pair.
  // Appends (p, v, count) triples for the pairs counted.
  void exactCounts(const int64_t* row, const IntSeq& newParams, IntSeq& out);
  // For each value v of `vals`: the pooled tuples made of (p, v) and
  // strength - 1 set pairs of the row. p is unset in the row.
  void ipogCounts(const int64_t* row, int64_t p, const IntSeq& vals, IntSeq& out) const;

  // Live entries in order: parameters and pooled-tuple count.
  void paramTupls(IntSeq& keys, IntSeq& counts) const;
  // Values of every pooled tuple of a parameter tuple (t per tuple, index
  // order); nothing when it is not pooled.
  void tuplesOf(const int64_t* params, IntSeq& vals) const;

 private:
  struct Entry {
    uint64_t bits;   // the map when size <= 64, else its index in big_
    uint32_t count;  // pooled tuples; 0 = dead
    uint32_t size;   // value tuples of the parameter tuple
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr int64_t kMaxStrengthOnStack = 16;

  size_t pairIndex(int64_t p, int64_t v) const {
    return static_cast<size_t>(pairOffset_[static_cast<size_t>(p)] + v);
  }
  const uint16_t* key(uint32_t id) const { return keys_.data() + static_cast<size_t>(id) * t_; }
  uint64_t* words(Entry& e) { return e.size <= 64 ? &e.bits : big_[e.bits].get(); }
  const uint64_t* words(const Entry& e) const { return e.size <= 64 ? &e.bits : big_[e.bits].get(); }
  static bool test(const uint64_t* w, uint64_t i) { return (w[i >> 6] >> (i & 63)) & 1u; }

  uint64_t hashKey(const uint16_t* k) const;
  // Slot of the key: the one that holds it, or the empty one where it goes.
  size_t findSlot(const uint16_t* k) const;
  uint32_t find(const int64_t* params) const;  // live entry or kNone
  uint32_t newEntry(const uint16_t* k);
  void rehash(size_t capacity);
  // Packed index of the values; strides of the key into `stride`.
  uint64_t strides(const uint16_t* k, uint64_t* stride) const;
  // Clears the bit of a pooled tuple and updates the counts.
  void take(uint32_t id, uint64_t index, const uint16_t* k, const int64_t* vals);
  void kill(uint32_t id);
  void maybeCompact();
  void compact();
  void appendTuple(const uint16_t* k, const uint64_t* stride, uint64_t index, IntSeq& out) const;
  // Packed indexes of the tuples of entry id that agree with the given
  // pairs (all of which the key holds), in increasing order.
  template <class F>
  void forMatching(uint32_t id, const IntSeq& params, const IntSeq& vals, F f) const;

  IntSeq domains_;
  int64_t t_;
  IntSeq pairOffset_;
  std::vector<int64_t> pairCounts_;
  std::vector<uint16_t> keys_;  // t per entry
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<uint64_t[]>> big_;
  std::vector<uint32_t> freeBig_;
  std::vector<std::vector<uint32_t>> lists_;  // entries of each parameter
  std::vector<uint32_t> slots_;               // entry per slot, kNone empty
  size_t used_ = 0;                           // slots not empty
  uint32_t lastAdded_ = kNone;                // entry of the latest add
  mutable std::vector<uint16_t> keyBuf_;
  int64_t poolSize_ = 0;
  int64_t alive_ = 0;
  int64_t dead_ = 0;
  mutable size_t head_ = 0;  // entries before it are dead
  // Scratch of exactCounts, indexed by pair.
  std::vector<int64_t> scratch_;
  std::vector<int64_t> touched_;
  // Capacity bytes of lists_ and of the big maps, kept as they change.
  uint64_t listBytes_ = 0, bigBytes_ = 0;
};

}  // namespace orvane::vudev
