// Byte map of the value tuples of one parameter tuple: one byte per value
// tuple at its packed index (mixed radix, last parameter least significant),
// 0 while the tuple is open, 1 once it is covered or forbidden.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "byte_map.hpp"

namespace orvane::vudev {

using IntSeq = std::vector<int64_t>;
using DomainsRef = std::shared_ptr<const IntSeq>;

struct ParamTuplPool {
  DomainsRef paramsDomains;
  ByteMap pool;
  int64_t nTupls = 0;
  int64_t firstValidTupl = 0;
};

// Number of value tuples of a parameter tuple; saturates at INT64_MAX.
int64_t numValTupls(const IntSeq& domains, const IntSeq& paramTupl);

ParamTuplPool newParamTuplPool(const DomainsRef& paramsDomains,
                               const IntSeq& paramTupl);

int64_t pack(const ParamTuplPool& pool, const IntSeq& paramTupl,
             const IntSeq& valTupl);
IntSeq unpack(const ParamTuplPool& pool, const IntSeq& paramTupl,
              int64_t index);

// Marks the byte at a packed index that lies inside the map; 1 when it was
// open and is now marked, else 0.
inline int markIndex(ParamTuplPool& pool, int64_t index) {
  uint8_t& byte = pool.pool[static_cast<size_t>(index)];
  if (byte != 0) return 0;
  byte = 1;
  --pool.nTupls;
  return 1;
}

// 1 when the tuple was open and is now marked, else 0.
int removeTupl(ParamTuplPool& pool, const IntSeq& paramTupl,
               const IntSeq& tupl);
// 1 when the tuple is still open, else 0.
int checkCoverage(const ParamTuplPool& pool, const IntSeq& paramTupl,
                  const IntSeq& tupl);
// Values of the open tuple with the lowest index, or an empty sequence.
IntSeq firstValidTupl(ParamTuplPool& pool, const IntSeq& paramTupl);
// Marks every tuple whose values at paramSubTupl equal subTupl; returns how
// many of them were open. Every sub-tuple parameter belongs to paramTupl.
int64_t removeSet(ParamTuplPool& pool, const IntSeq& paramTupl,
                  const IntSeq& paramSubTupl, const IntSeq& subTupl);

}  // namespace orvane::vudev
