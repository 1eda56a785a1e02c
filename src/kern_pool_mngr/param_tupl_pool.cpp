/*
 * Keeps the open and marked state of one parameter tuple's value tuples in a byte map. Marking and
 * coverage queries turn values into an index with pack, and unpack reverses it for the search for
 * an open tuple. nTupls starts at the map's size and falls by one for each byte newly marked, so
 * it stays equal to the number of open tuples.
 */
#include "param_tupl_pool.hpp"

#include <limits>

#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"

namespace orvane::vudev {

namespace {

constexpr int64_t kSaturated = std::numeric_limits<int64_t>::max();

// The range check is on the packed index as a whole, so callers must keep each value within its
// own domain: with domains 2 and 3, the values (0, 4) pack to 4, which is also the index of (1,
// 1).
int64_t byteIndex(const ParamTuplPool& pool, const IntSeq& paramTupl,
                  const IntSeq& tupl) {
  const int64_t index = pack(pool, paramTupl, tupl);
  if (index < 0 || index >= static_cast<int64_t>(pool.pool.size())) {
    native::failRange("value tuple outside its parameter tuple's map");
  }
  return index;
}

}  // namespace

int64_t numValTupls(const IntSeq& domains, const IntSeq& paramTupl) {
  uint64_t product = 1;
  for (int64_t p : paramTupl) {
    product = native::satMul(product, static_cast<uint64_t>(domains.at(static_cast<size_t>(p))));
  }
  // The unsigned product can exceed the int64_t range without saturating, so it is clamped here;
  // an empty parameter tuple gives 1.
  return product >= static_cast<uint64_t>(kSaturated) ? kSaturated
                                                       : static_cast<int64_t>(product);
}

ParamTuplPool newParamTuplPool(const DomainsRef& paramsDomains,
                               const IntSeq& paramTupl) {
  const int64_t size = numValTupls(*paramsDomains, paramTupl);
  // Refused before the allocation, since a saturated count is not a real size.
  if (size == kSaturated) {
    native::fail(native::ErrorKind::Overflow, "parameter tuple has too many value tuples");
  }
  ParamTuplPool pool;
  pool.paramsDomains = paramsDomains;
  pool.pool = ByteMap(static_cast<size_t>(size));
  pool.nTupls = size;
  return pool;
}

int64_t pack(const ParamTuplPool& pool, const IntSeq& paramTupl,
             const IntSeq& valTupl) {
  const IntSeq& domains = *pool.paramsDomains;
  int64_t index = 0;
  for (size_t i = 0; i < paramTupl.size(); ++i) {
    // Horner's scheme: with domains 2, 3, 4 the values (1, 2, 3) give 1, then 1*3+2 = 5, then
    // 5*4+3 = 23.
    index = index * domains[static_cast<size_t>(paramTupl[i])] + valTupl[i];
  }
  return index;
}

IntSeq unpack(const ParamTuplPool& pool, const IntSeq& paramTupl,
              int64_t index) {
  const IntSeq& domains = *pool.paramsDomains;
  IntSeq values(paramTupl.size());
  // Digits come off from the last parameter, the least significant: 23 with domains 2, 3, 4 gives
  // 3, then 5 % 3 = 2, then 1.
  for (size_t i = paramTupl.size(); i-- > 0;) {
    const int64_t d = domains[static_cast<size_t>(paramTupl[i])];
    values[i] = index % d;
    index /= d;
  }
  return values;
}

int removeTupl(ParamTuplPool& pool, const IntSeq& paramTupl,
               const IntSeq& tupl) {
  return markIndex(pool, byteIndex(pool, paramTupl, tupl));
}

int checkCoverage(const ParamTuplPool& pool, const IntSeq& paramTupl,
                  const IntSeq& tupl) {
  return pool.pool[static_cast<size_t>(byteIndex(pool, paramTupl, tupl))] == 0
             ? 1 : 0;
}

IntSeq firstValidTupl(ParamTuplPool& pool, const IntSeq& paramTupl) {
  const int64_t size = static_cast<int64_t>(pool.pool.size());
  int64_t index = pool.firstValidTupl;
  while (index < size && pool.pool[static_cast<size_t>(index)] != 0) ++index;
  pool.firstValidTupl = 0;
  if (index >= size) return {};
  return unpack(pool, paramTupl, index);
}

int64_t removeSet(ParamTuplPool& pool, const IntSeq& paramTupl,
                  const IntSeq& paramSubTupl, const IntSeq& subTupl) {
  const IntSeq& domains = *pool.paramsDomains;
  IntSeq tupl(paramTupl.size(), 0);
  std::vector<bool> fixed(paramTupl.size(), false);
  for (size_t j = 0; j < paramSubTupl.size(); ++j) {
    // A linear search, so neither parameter sequence has to be sorted.
    size_t pos = 0;
    while (pos < paramTupl.size() && paramTupl[pos] != paramSubTupl[j]) ++pos;
    if (pos == paramTupl.size()) {
      native::failRange("core parameter outside the parameter tuple");
    }
    tupl[pos] = subTupl[j];
    fixed[pos] = true;
  }
  std::vector<size_t> freePos;
  for (size_t i = 0; i < paramTupl.size(); ++i) {
    if (!fixed[i]) freePos.push_back(i);
  }
  int64_t removed = 0;
  // The body runs before the odometer moves, so a sub-tuple that fixes every position still marks
  // its one tuple. With domains 2, 3, 2 and the middle value fixed at v, the order is (0,v,0),
  // (1,v,0), (0,v,1), (1,v,1).
  while (true) {
    removed += removeTupl(pool, paramTupl, tupl);
    size_t k = 0;  // odometer over the free positions, the first fastest
    for (; k < freePos.size(); ++k) {
      int64_t& v = tupl[freePos[k]];
      if (v + 1 < domains[static_cast<size_t>(paramTupl[freePos[k]])]) {
        ++v;
        break;
      }
      v = 0;
    }
    // Every free position has wrapped back to 0, so all combinations were visited.
    if (k == freePos.size()) return removed;
  }
}

}  // namespace orvane::vudev
