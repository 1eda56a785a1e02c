// The sparse form of the tuple pool, for a bounded pool or a range of the
// tuple space.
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

#include "tuple_pool.hpp"

namespace orvane::vudev {

class SparsePool final : public TuplePool {
 public:
  SparsePool(IntSeq domains, int64_t strength);

  uint64_t bytes() const override;
  void reserve(uint64_t nParamTupls) override;
  bool add(const int64_t* params, const int64_t* vals) override;
  int remove(const int64_t* params, const int64_t* vals) override;
  bool contains(const int64_t* params, const int64_t* vals) const override;
  int64_t removeRow(const int64_t* row, IntSeq* covered, int64_t mostListed) override;
  void supersets(const IntSeq& params, const IntSeq& vals, IntSeq& out) const override;
  bool first(IntSeq& params, IntSeq& vals) const override;
  void exactCounts(const int64_t* row, const IntSeq& newParams, Reach reach,
                   IntSeq& out) override;
  void ipogCounts(const int64_t* row, int64_t p, const IntSeq& vals, IntSeq& out) const override;
  void paramTupls(IntSeq& keys, IntSeq& counts) const override;
  void tuplesOf(const int64_t* params, IntSeq& vals) const override;

 private:
  struct Entry {
    uint64_t bits;   // the map when size <= 64, else its index in big_
    uint32_t count;  // pooled tuples; 0 = dead
    uint32_t size;   // value tuples of the parameter tuple
  };
  static constexpr uint32_t kNone = UINT32_MAX;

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
  // Index of a tuple's values (parameters ascending) in its entry's map.
  uint64_t packedIndex(const int64_t* params, const int64_t* vals) const;
  // Strides of the key into `stride`; returns the size of its map.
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

  std::vector<uint16_t> keys_;  // t per entry
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<uint64_t[]>> big_;
  std::vector<uint32_t> freeBig_;
  std::vector<std::vector<uint32_t>> lists_;  // entries of each parameter
  std::vector<uint32_t> slots_;               // entry per slot, kNone empty
  size_t used_ = 0;                           // slots not empty
  uint32_t lastAdded_ = kNone;                // entry of the latest add
  mutable std::vector<uint16_t> keyBuf_;
  int64_t dead_ = 0;
  mutable size_t head_ = 0;  // entries before it are dead
  // Capacity bytes of lists_ and of the big maps, kept as they change.
  uint64_t listBytes_ = 0, bigBytes_ = 0;
};

}  // namespace orvane::vudev
