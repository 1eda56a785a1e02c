/*
 * Stores pools under keys of one fixed length in an open-addressing hash table with linear
 * probing. The slots hold only dense entry numbers, while keys, hashes and pools sit in separate
 * blocks under those numbers, so growing rewrites the slots alone. insert keeps at least half of
 * the slots empty, and the probe loops rely on that to end. erase first mends the probe chain and
 * then gives the freed number to the last entry, so entry numbers held by a caller may not survive
 * it.
 */
#include "pool_table.hpp"

#include <algorithm>
#include <utility>

#include "orvane_native/errors.hpp"

namespace orvane::vudev {

namespace {

// Doubling from 8 keeps the slot count a power of two, which probing with `& mask` needs; 32
// entries give 64 slots.
size_t roomFor(int64_t entries) {
  size_t room = 8;
  while (room < static_cast<size_t>(entries) * 2) room *= 2;
  return room;
}

uint64_t mix(uint64_t h) {
  // Each step can be inverted, so different inputs stay different, and the shifts carry high bits
  // down to the low ones that pick the slot.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// A key and its hash, in their blocks.
uint64_t keyBytes(int64_t keyLength) {
  // A key length of 0 is charged as 1, matching the block that insert allocates.
  return static_cast<uint64_t>(std::max<int64_t>(keyLength, 1)) * sizeof(int64_t) +
         sizeof(uint32_t);
}

}  // namespace

PoolTable::PoolTable(int64_t keyLength, int64_t initialRoom)
    : keyLength_(keyLength), slots_(roomFor(initialRoom), -1) {}

// 32 bits index every slot table this class can build (fewer than 2^31
// entries, at most two slots per entry).
uint32_t PoolTable::hashKey(const int64_t* key) const {
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (int64_t i = 0; i < keyLength_; ++i) {
    h = mix(h ^ static_cast<uint64_t>(key[i])) + 0x9e3779b97f4a7c15ULL;
  }
  return static_cast<uint32_t>(h);
}

bool PoolTable::keyEquals(int64_t entry, const int64_t* key) const {
  return std::equal(key, key + keyLength_, keyData(entry));
}

int64_t PoolTable::find(const IntSeq& key) const {
  if (static_cast<int64_t>(key.size()) != keyLength_) return -1;
  const size_t mask = slots_.size() - 1;
  const uint32_t h = hashKey(key.data());
  for (size_t s = h & mask;; s = (s + 1) & mask) {
    const int64_t e = slots_[s];
    if (e < 0) return -1;
    // The stored hash is compared first, so the key itself is read only when the hashes agree.
    if (hashOf(e) == h && keyEquals(e, key.data())) return e;
  }
}

size_t PoolTable::slotOf(int64_t entry) const {
  const size_t mask = slots_.size() - 1;
  // The entry must still be in the table: this search does not stop at an empty slot.
  size_t s = hashOf(entry) & mask;
  while (slots_[s] != entry) s = (s + 1) & mask;
  return s;
}

void PoolTable::grow() {
  std::vector<int32_t> bigger(slots_.size() * 2, -1);
  slots_.swap(bigger);
  const size_t mask = slots_.size() - 1;
  for (int64_t e = 0; e < size(); ++e) {
    // The keys are known to differ, so the first empty slot will do and no key is compared.
    size_t s = hashOf(e) & mask;
    while (slots_[s] >= 0) s = (s + 1) & mask;
    slots_[s] = static_cast<int32_t>(e);
  }
}

int64_t PoolTable::insert(const IntSeq& key, ParamTuplPool&& pool) {
  if (static_cast<int64_t>(key.size()) != keyLength_) {
    native::failRange("parameter tuple of the wrong length");
  }
  const int64_t entry = size();
  if (entry >= INT32_MAX) {
    native::fail(native::ErrorKind::Memory, "too many pooled parameter tuples");
  }
  // Growing comes before the slot search, as it changes the mask. With 64 slots, the 33rd entry
  // needs 66 and doubles them to 128.
  if (static_cast<size_t>(entry + 1) * 2 > slots_.size()) grow();
  // Holds at entries 0, 256, 512 and so on, unless erase has left a spare block, which is then
  // used again.
  if (entry / kBlock == static_cast<int64_t>(keyBlocks_.size())) {
    keyBlocks_.push_back(std::make_unique<int64_t[]>(
        static_cast<size_t>(kBlock * std::max<int64_t>(keyLength_, 1))));
    hashBlocks_.push_back(std::make_unique<uint32_t[]>(static_cast<size_t>(kBlock)));
  }
  std::copy(key.begin(), key.end(), keySlot(entry));
  const uint32_t h = hashKey(key.data());
  hashOf(entry) = h;
  // Read before the move below hands the map over to pools_.
  heapBytes_ += pool.pool.heapBytes();
  pools_.push_back(std::move(pool));
  const size_t mask = slots_.size() - 1;
  size_t s = h & mask;
  while (slots_[s] >= 0) s = (s + 1) & mask;
  slots_[s] = static_cast<int32_t>(entry);
  return entry;
}

void PoolTable::erase(int64_t entry) {
  // Backward-shift deletion keeps every probe chain unbroken.
  const size_t mask = slots_.size() - 1;
  size_t hole = slotOf(entry);
  slots_[hole] = -1;
  for (size_t j = (hole + 1) & mask; slots_[j] >= 0; j = (j + 1) & mask) {
    const size_t home = hashOf(slots_[j]) & mask;
    // An entry may fill the hole only if its home slot is not between the hole and j. With hole 3
    // and j 5, home 2 moves but home 4 stays, as a probe from 4 would miss slot 3. The second form
    // covers a scan that has wrapped past the end.
    const bool movable = (hole <= j) ? (home <= hole || home > j)
                                     : (home <= hole && home > j);
    if (movable) {
      slots_[hole] = slots_[j];
      slots_[j] = -1;
      hole = j;
    }
  }
  heapBytes_ -= pools_[static_cast<size_t>(entry)].pool.heapBytes();
  const int64_t last = size() - 1;
  if (entry != last) {
    // The slot of the last entry is looked up while its hash is still in place and after the chain
    // has been mended.
    slots_[slotOf(last)] = static_cast<int32_t>(entry);
    std::copy(keyData(last), keyData(last) + keyLength_, keySlot(entry));
    hashOf(entry) = hashOf(last);
    pools_[static_cast<size_t>(entry)] = std::move(pools_.back());
  }
  pools_.pop_back();
  // Keep at most one spare key block.
  while (static_cast<int64_t>(keyBlocks_.size()) * kBlock >= size() + 2 * kBlock) {
    // Three blocks hold 768 keys, so the third goes only once size() is down to 256. The slack
    // avoids freeing and allocating a block at each step across a boundary.
    keyBlocks_.pop_back();
    hashBlocks_.pop_back();
  }
}

void PoolTable::eraseAll(std::vector<int64_t> entries) {
  // From the highest index down, so a moved last entry is never a pending one.
  std::sort(entries.begin(), entries.end());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) erase(*it);
}

uint64_t PoolTable::entryBytes(int64_t keyLength) {
  return keyBytes(keyLength) + sizeof(ParamTuplPool);
}

uint64_t PoolTable::bytes() const {
  return keyBlocks_.size() * kBlock * keyBytes(keyLength_) +
         static_cast<uint64_t>(size()) * sizeof(ParamTuplPool) +
         slots_.capacity() * sizeof(int32_t) + heapBytes_;
}

uint64_t PoolTable::bytesWith(int64_t mapSize) const {
  const int64_t entry = size();
  uint64_t more = sizeof(ParamTuplPool) + ByteMap::heapBytes(static_cast<size_t>(mapSize));
  // This test and the slot test below repeat the conditions in insert and must change together
  // with them.
  if (entry / kBlock == static_cast<int64_t>(keyBlocks_.size())) {
    more += kBlock * keyBytes(keyLength_);
  }
  if (static_cast<size_t>(entry + 1) * 2 > slots_.size()) more += slots_.size() * sizeof(int32_t);
  return bytes() + more;
}

IntSeq PoolTable::key(int64_t entry) const {
  return IntSeq(keyData(entry), keyData(entry) + keyLength_);
}

}  // namespace orvane::vudev
