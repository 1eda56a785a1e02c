// Hash table from parameter tuple (ascending indices, all of one length) to
// its byte map. Entries are numbered densely in insertion order; erasing
// moves the last entry into the freed place, so the iteration order is fixed
// by the sequence of inserts and erases alone. Keys and pools grow in blocks,
// never by copying everything, so a large fill needs no transient double.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "param_tupl_pool.hpp"

namespace orvane::vudev {

class PoolTable {
 public:
  explicit PoolTable(int64_t keyLength, int64_t initialRoom = 32);

  int64_t size() const { return static_cast<int64_t>(pools_.size()); }
  int64_t keyLength() const { return keyLength_; }
  // Memory the table takes now: its key, hash and slot arrays as allocated,
  // the pools and the maps that do not fit inside them.
  uint64_t bytes() const;
  // What bytes() would be once a key with a map of mapSize bytes is added.
  uint64_t bytesWith(int64_t mapSize) const;
  // Bytes of one entry besides its map's heap block and its share of the
  // slot array, for tables of keys of keyLength.
  static uint64_t entryBytes(int64_t keyLength);

  // Entry index of the key, or -1. A key of another length is never found.
  int64_t find(const IntSeq& key) const;
  // Adds an absent key; returns its entry index.
  int64_t insert(const IntSeq& key, ParamTuplPool&& pool);
  // Removes entry e; the last entry takes its index.
  void erase(int64_t entry);
  // Removes the given entries (any order, no repeats).
  void eraseAll(std::vector<int64_t> entries);

  IntSeq key(int64_t entry) const;
  const int64_t* keyData(int64_t entry) const {
    return keyBlocks_[static_cast<size_t>(entry / kBlock)].get() +
           (entry % kBlock) * keyLength_;
  }
  ParamTuplPool& pool(int64_t entry) { return pools_[static_cast<size_t>(entry)]; }
  const ParamTuplPool& pool(int64_t entry) const {
    return pools_[static_cast<size_t>(entry)];
  }

 private:
  static constexpr int64_t kBlock = 256;  // keys per block

  int64_t* keySlot(int64_t entry) { return const_cast<int64_t*>(keyData(entry)); }
  // Each entry's key hash is kept beside the key blocks, so probing, erasing
  // and growing never reload keys from memory just to rehash them.
  uint32_t& hashOf(int64_t entry) {
    return hashBlocks_[static_cast<size_t>(entry / kBlock)][entry % kBlock];
  }
  uint32_t hashOf(int64_t entry) const {
    return hashBlocks_[static_cast<size_t>(entry / kBlock)][entry % kBlock];
  }
  uint32_t hashKey(const int64_t* key) const;
  bool keyEquals(int64_t entry, const int64_t* key) const;
  size_t slotOf(int64_t entry) const;
  void grow();

  int64_t keyLength_;
  std::vector<std::unique_ptr<int64_t[]>> keyBlocks_;
  std::vector<std::unique_ptr<uint32_t[]>> hashBlocks_;
  std::deque<ParamTuplPool> pools_;
  std::vector<int32_t> slots_;  // entry index per slot, -1 when empty
  uint64_t heapBytes_ = 0;      // heap blocks of the pooled maps
};

}  // namespace orvane::vudev
