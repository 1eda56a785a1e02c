// Storage of the sparse tuple pool: entries, the key hash, adding and
// taking out tuples, and compaction.
#include "sparse_pool.hpp"

#include <string>
#include <utility>

#include "orvane_native/errors.hpp"

namespace orvane::vudev {

namespace nat = orvane::native;

namespace {

// The slot count must be a power of two because probing wraps with a mask.
size_t pow2AtLeast(size_t n) {
  size_t c = 16;
  while (c < n) c <<= 1;
  return c;
}

}  // namespace

SparsePool::SparsePool(IntSeq domains, int64_t strength)
    : TuplePool(std::move(domains), strength) {
  lists_.resize(domains_.size());
  slots_.assign(16, kNone);
  keyBuf_.resize(static_cast<size_t>(strength));
}

uint64_t SparsePool::bytes() const {
  return keys_.capacity() * sizeof(uint16_t) + entries_.capacity() * sizeof(Entry) +
         slots_.capacity() * sizeof(uint32_t) + pairCounts_.capacity() * 16 +
         big_.capacity() * sizeof(big_[0]) + listBytes_ + bigBytes_;
}

void SparsePool::reserve(uint64_t nParamTupls) {
  // A request at or past the id limit that newEntry enforces is ignored; reserving only saves
  // reallocations, so skipping it does no harm.
  if (t_ == 0 || nParamTupls <= entries_.size() || nParamTupls >= kNone - 1) return;
  const size_t n = static_cast<size_t>(nParamTupls);
  keys_.reserve(n * static_cast<size_t>(t_));
  entries_.reserve(n);
  // Each parameter is in t/n of the parameter tuples.
  const size_t perList = static_cast<size_t>(
      (nParamTupls * static_cast<uint64_t>(t_) + domains_.size() - 1) / domains_.size());
  for (auto& l : lists_) {
    // The old capacity is taken off and the new one added, so listBytes_ stays exact even if
    // reserve changes nothing.
    listBytes_ -= l.capacity() * sizeof(uint32_t);
    l.reserve(perList);
    listBytes_ += l.capacity() * sizeof(uint32_t);
  }
  // Keeps the slots at most 70% full: for n = 100, 1000 exceeds 16*7 = 112, so the table goes to
  // pow2AtLeast(143) = 256.
  if (n * 10 > slots_.size() * 7) rehash(pow2AtLeast(n * 10 / 7 + 1));
}

// ---- keys and entries ---------------------------------------------------

uint64_t SparsePool::hashKey(const uint16_t* k) const {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int64_t i = 0; i < t_; ++i) {
    h = (h ^ k[i]) * 0xff51afd7ed558ccdull;
    // Multiplication carries only upward, so the high bits are folded back into the low ones that
    // the mask keeps.
    h ^= h >> 29;
  }
  return h;
}

// The slot returned may hold a dead entry with this key, because dying leaves the slot as it is;
// callers have to check the count. The search ends because newEntry and rehash leave some slots
// empty.
size_t SparsePool::findSlot(const uint16_t* k) const {
  const size_t mask = slots_.size() - 1;
  size_t s = static_cast<size_t>(hashKey(k)) & mask;
  for (;;) {
    const uint32_t id = slots_[s];
    if (id == kNone) return s;
    const uint16_t* other = key(id);
    int64_t i = 0;
    while (i < t_ && other[i] == k[i]) ++i;
    if (i == t_) return s;
    s = (s + 1) & mask;
  }
}

uint32_t SparsePool::find(const int64_t* params) const {
  // Even this const lookup writes the shared keyBuf_, so its content does not outlast the next
  // find or add.
  for (int64_t i = 0; i < t_; ++i) keyBuf_[static_cast<size_t>(i)] = static_cast<uint16_t>(params[i]);
  const uint32_t id = slots_[findSlot(keyBuf_.data())];
  return id != kNone && entries_[id].count > 0 ? id : kNone;
}

void SparsePool::rehash(size_t capacity) {
  slots_.assign(capacity, kNone);
  used_ = 0;
  for (uint32_t id = 0; id < entries_.size(); ++id) {
    // Leaving out dead entries is what frees their slots; used_ is counted afresh to match.
    if (entries_[id].count == 0) continue;
    slots_[findSlot(key(id))] = id;
    ++used_;
  }
}

uint32_t SparsePool::newEntry(const uint16_t* k) {
  if (entries_.size() >= kNone - 1)
    nat::fail(nat::ErrorKind::Overflow, "too many parameter tuples in the pool");
  uint64_t size = 1;
  for (int64_t i = 0; i < t_; ++i) {
    size *= static_cast<uint64_t>(domains_[k[i]]);
    // Testing after each factor stops the product before it can build up over further factors, and
    // guarantees that it fits the 32-bit size field.
    if (size > UINT32_MAX)
      nat::fail(nat::ErrorKind::Overflow, "a parameter tuple has more than 4294967295 value tuples");
  }
  Entry e{0, 0, static_cast<uint32_t>(size)};
  // Up to 64 value tuples fit in `bits` itself, where the initial 0 is already an empty map.
  // Domains 4, 4, 4 stay inline, while a size of 65 takes two words in big_.
  if (size > 64) {
    const size_t nWords = (size + 63) / 64;
    auto map = std::make_unique<uint64_t[]>(nWords);  // zeroed
    bigBytes_ += nWords * 8;
    if (!freeBig_.empty()) {
      // Freed places in big_ are reused, not closed up, because other entries refer to their maps
      // by index.
      e.bits = freeBig_.back();
      freeBig_.pop_back();
      big_[e.bits] = std::move(map);
    } else {
      e.bits = big_.size();
      big_.push_back(std::move(map));
    }
  }
  // Room first: a rehash keeps live entries only, and this one has no
  // tuple yet.
  if ((used_ + 1) * 10 > slots_.size() * 7)
    rehash(pow2AtLeast(static_cast<size_t>(alive_) * 2 + 4));
  // Searched again here because the rehash above may have moved everything, making a slot found by
  // the caller stale.
  const size_t slot = findSlot(k);
  const uint32_t id = static_cast<uint32_t>(entries_.size());
  keys_.insert(keys_.end(), k, k + t_);
  entries_.push_back(e);
  for (int64_t i = 0; i < t_; ++i) {
    auto& l = lists_[k[i]];
    const size_t cap = l.capacity();
    // Ids are handed out in rising order, so each parameter's list stays sorted.
    l.push_back(id);
    listBytes_ += (l.capacity() - cap) * sizeof(uint32_t);
  }
  // A slot still held by a dead entry with the same key is taken over and was already counted in
  // used_.
  if (slots_[slot] == kNone) ++used_;
  slots_[slot] = id;
  ++alive_;
  return id;
}

uint64_t SparsePool::packedIndex(const int64_t* params, const int64_t* vals) const {
  uint64_t index = 0;
  for (int64_t i = 0; i < t_; ++i)
    index = index * static_cast<uint64_t>(domains_[params[i]]) + static_cast<uint64_t>(vals[i]);
  return index;
}

uint64_t SparsePool::strides(const uint16_t* k, uint64_t* stride) const {
  uint64_t s = 1;
  // Goes from the last parameter, whose stride is 1, to the first: domains 2, 3, 2 give strides 6,
  // 2, 1 and a map size of 12.
  for (int64_t i = t_; i-- > 0;) {
    stride[i] = s;
    s *= static_cast<uint64_t>(domains_[k[i]]);
  }
  return s;
}

// ---- adding and taking out ----------------------------------------------

bool SparsePool::add(const int64_t* params, const int64_t* vals) {
  for (int64_t i = 0; i < t_; ++i) keyBuf_[static_cast<size_t>(i)] = static_cast<uint16_t>(params[i]);
  const uint16_t* k = keyBuf_.data();
  // Runs of adds to one parameter tuple skip the hash lookup. Both kNone and a dead entry fail the
  // next test and fall back to it.
  uint32_t id = lastAdded_;
  bool same = id < entries_.size() && entries_[id].count > 0;
  for (int64_t i = 0; same && i < t_; ++i) same = key(id)[i] == k[i];
  if (!same) {
    const size_t slot = findSlot(k);
    id = slots_[slot];
    // A dead entry is not revived: the key gets a new one at the end, which keeps insertion order
    // and lets head_ move only forward between compactions.
    if (id == kNone || entries_[id].count == 0) id = newEntry(k);
    lastAdded_ = id;
  }
  const uint64_t index = packedIndex(params, vals);
  // Taken only after newEntry, whose push_back may reallocate entries_.
  Entry& e = entries_[id];
  uint64_t* w = words(e);
  // A tuple that is already pooled changes no count. A new entry has an empty map, so it cannot
  // leave here with a count of 0.
  if (test(w, index)) return false;
  w[index >> 6] |= uint64_t{1} << (index & 63);
  ++e.count;
  ++poolSize_;
  for (int64_t i = 0; i < t_; ++i) ++pairCounts_[pairIndex(params[i], vals[i])];
  return true;
}

// The caller must have seen the bit set, or the counts would drift. Entries do not move here, even
// when the last tuple leaves, so `k` may point into keys_.
void SparsePool::take(uint32_t id, uint64_t index, const uint16_t* k, const int64_t* vals) {
  Entry& e = entries_[id];
  words(e)[index >> 6] &= ~(uint64_t{1} << (index & 63));
  --poolSize_;
  for (int64_t i = 0; i < t_; ++i) --pairCounts_[pairIndex(k[i], vals[i])];
  if (--e.count == 0) kill(id);
}

// Frees only a big map. The key, slot and list items stay until a rehash or compaction clears
// them, so those who read them must skip entries with count 0.
void SparsePool::kill(uint32_t id) {
  Entry& e = entries_[id];
  --alive_;
  ++dead_;
  if (e.size > 64) {
    bigBytes_ -= (e.size + 63) / 64 * 8;
    big_[e.bits].reset();
    freeBig_.push_back(static_cast<uint32_t>(e.bits));
  }
}

int SparsePool::remove(const int64_t* params, const int64_t* vals) {
  const uint32_t id = find(params);
  if (id == kNone) return 0;
  const uint64_t index = packedIndex(params, vals);
  if (!test(words(entries_[id]), index)) return 0;
  take(id, index, key(id), vals);
  // Comes last because compaction renumbers the entries and moves the keys.
  maybeCompact();
  return 1;
}

bool SparsePool::contains(const int64_t* params, const int64_t* vals) const {
  const uint32_t id = find(params);
  if (id == kNone) return false;
  return test(words(entries_[id]), packedIndex(params, vals));
}

int64_t SparsePool::removeRow(const int64_t* row, IntSeq* covered, int64_t mostListed) {
  int64_t n = 0;
  IntSeq vals(static_cast<size_t>(t_));
  int64_t* v = vals.data();
  const int64_t* d = domains_.data();
  // Starts at head_, since everything before it is dead.
  for (size_t id = head_; id < entries_.size(); ++id) {
    Entry& e = entries_[id];
    if (e.count == 0) continue;
    const uint16_t* k = key(static_cast<uint32_t>(id));
    uint64_t index = 0;
    int64_t i = 0;
    for (; i < t_; ++i) {
      v[i] = row[k[i]];
      // A negative value means the parameter is unset, so this entry cannot be covered by the row.
      if (v[i] < 0) break;
      index = index * static_cast<uint64_t>(d[k[i]]) + static_cast<uint64_t>(v[i]);
    }
    if (i < t_ || !test(words(e), index)) continue;
    if (covered && listedTuple(n, mostListed, *covered)) {
      // Each listed tuple is appended as t_ parameters followed by t_ values; a null `covered`
      // turns listing off.
      covered->insert(covered->end(), k, k + t_);
      covered->insert(covered->end(), v, v + t_);
    }
    // May kill the entry but moves nothing, so the scan goes on safely by id; compaction waits
    // until after the loop.
    take(static_cast<uint32_t>(id), index, k, v);
    ++n;
  }
  maybeCompact();
  return n;
}

bool SparsePool::first(IntSeq& params, IntSeq& vals) const {
  while (head_ < entries_.size() && entries_[head_].count == 0) ++head_;
  // The skipped entries stay skipped through the mutable head_, so repeated calls do not scan them
  // again.
  if (head_ == entries_.size()) return false;
  const uint32_t id = static_cast<uint32_t>(head_);
  const Entry& e = entries_[id];
  const uint64_t* w = words(e);
  uint64_t index = 0;
  // Needs no upper bound: a live entry has a bit set, so some word is nonzero. Word 1 with lowest
  // bit 3 gives index 67.
  for (size_t j = 0;; ++j) {
    if (w[j]) {
      index = j * 64 + static_cast<uint64_t>(__builtin_ctzll(w[j]));
      break;
    }
  }
  params.clear();
  vals.clear();
  std::vector<uint64_t> stride(static_cast<size_t>(t_));
  strides(key(id), stride.data());
  appendTuple(key(id), stride.data(), index, params);
  // appendTuple wrote parameters and values into one sequence, so the values are copied out before
  // the resize cuts them off.
  vals.assign(params.begin() + t_, params.end());
  params.resize(static_cast<size_t>(t_));
  return true;
}

void SparsePool::appendTuple(const uint16_t* k, const uint64_t* stride, uint64_t index,
                            IntSeq& out) const {
  // Inverse of packedIndex: index 10 with domains 2, 3, 2 and strides 6, 2, 1 gives 10/6%2 = 1,
  // 10/2%3 = 2 and 10/1%2 = 0.
  for (int64_t i = 0; i < t_; ++i) out.push_back(k[i]);
  for (int64_t i = 0; i < t_; ++i)
    out.push_back(static_cast<int64_t>(index / stride[i] % static_cast<uint64_t>(domains_[k[i]])));
}

// ---- listing --------------------------------------------------------------

void SparsePool::paramTupls(IntSeq& keys, IntSeq& counts) const {
  for (uint32_t id = 0; id < entries_.size(); ++id) {
    if (entries_[id].count == 0) continue;
    keys.insert(keys.end(), key(id), key(id) + t_);
    counts.push_back(entries_[id].count);
  }
}

void SparsePool::tuplesOf(const int64_t* params, IntSeq& vals) const {
  const uint32_t id = find(params);
  if (id == kNone) return;
  const Entry& e = entries_[id];
  const uint64_t* w = words(e);
  std::vector<uint64_t> stride(static_cast<size_t>(t_));
  strides(key(id), stride.data());
  IntSeq tupl;
  // Rising packed indexes list the value tuples in sorted order. They are appended to `vals`,
  // which stays untouched if the key is not pooled.
  for (uint64_t index = 0; index < e.size; ++index) {
    if (!test(w, index)) continue;
    tupl.clear();
    appendTuple(key(id), stride.data(), index, tupl);
    vals.insert(vals.end(), tupl.begin() + t_, tupl.end());
  }
}

// ---- compaction -----------------------------------------------------------

void SparsePool::maybeCompact() {
  // Waiting until the dead outnumber the living spreads the cost of a full pass over many
  // removals: 16 dead and 15 live compact, 16 and 16 do not.
  if (dead_ >= 16 && dead_ > alive_) compact();
}

void SparsePool::compact() {
  std::vector<uint32_t> newId(entries_.size(), kNone);
  size_t live = 0;
  for (size_t id = 0; id < entries_.size(); ++id) {
    if (entries_[id].count == 0) continue;
    newId[id] = static_cast<uint32_t>(live);
    // `live` never passes `id`, so copying downward overwrites no entry that is still to be read,
    // and insertion order is kept. Big maps stay put, as the copied `bits` still holds their
    // index.
    if (live != id) {
      entries_[live] = entries_[id];
      for (int64_t i = 0; i < t_; ++i) keys_[live * t_ + i] = keys_[id * t_ + i];
    }
    ++live;
  }
  entries_.resize(live);
  entries_.shrink_to_fit();
  keys_.resize(live * static_cast<size_t>(t_));
  keys_.shrink_to_fit();
  listBytes_ = 0;
  for (auto& l : lists_) {
    size_t out = 0;
    for (uint32_t id : l)
      if (newId[id] != kNone) l[out++] = newId[id];
    l.resize(out);
    l.shrink_to_fit();
    listBytes_ += l.capacity() * sizeof(uint32_t);
  }
  dead_ = 0;
  // head_, lastAdded_ and the slots all refer to old ids, so they are reset or rebuilt before
  // anything looks up an entry again.
  head_ = 0;
  lastAdded_ = kNone;
  rehash(pow2AtLeast(static_cast<size_t>(alive_) * 2 + 2));
}

}  // namespace orvane::vudev
