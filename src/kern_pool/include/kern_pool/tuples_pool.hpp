// Coverage map of one IPOG step: one byte per value tuple made of the new
// parameter p and t-1 of the previous parameters (1 = uncovered).  The
// sub-tuples are the (t-1)-subsets of prevParams' positions in bitmask
// combination order, listed in position order.  All bytes live in one
// contiguous array; sub-tuple i owns [offset(i), offset(i+1)).
//
// Within a sub-tuple (s1..sm) the byte of values (w1..wm) and value w of p
// sits at w + pDom * (wm + dm * (w(m-1) + ... + d2 * w1)).
//
// The row queries visit only the sub-tuples that still hold uncovered
// tuples: `alive_` lists them in ascending order and removeTuples drops the
// ones it empties, so the late queries of an IPOG step skip the covered bulk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kern_pool {

using IntSeq = std::vector<int64_t>;

class TuplesPool {
public:
    // Validates every argument (module error of kind Range/Overflow).
    TuplesPool(IntSeq paramsDomains, int64_t strength, IntSeq prevParams, int64_t p);

    // Rows are validated (one entry per parameter, -1 or in the domain);
    // val and every candidate must be values of p.
    IntSeq selectBestValue(const IntSeq& row, const IntSeq& pvs) const;
    int64_t removeTuples(const IntSeq& row, int64_t val);
    int64_t checkCoverage(const IntSeq& row, int64_t val) const;

    int64_t numTuples() const { return nTuples_; }
    int64_t numCovered() const;
    bool isEmpty() const { return numCovered() == nTuples_; }
    std::string covMapText() const;

    // Reading the live map (for the uncovered-tuple iterator).
    size_t numSubTuples() const { return subCov_.size(); }
    int64_t subCov(size_t i) const { return subCov_[i]; }
    int64_t subLen(size_t i) const { return offset_[i + 1] - offset_[i]; }
    bool isUncovered(size_t i, int64_t k) const { return covMap_[offset_[i] + k] != 0; }
    // The sub-tuple's parameters followed by p, and the values at byte k.
    IntSeq fullParams(size_t i) const;
    IntSeq unpack(size_t i, int64_t k) const;

private:
    void checkRow(const IntSeq& row) const;
    void checkVal(int64_t v) const;
    // Packed index of the row's values on sub-tuple i with value 0 for p;
    // -1 when one of them is unset.
    int64_t base(size_t i, const int64_t* row) const;

    IntSeq domains_;
    int64_t t_, p_, pDom_;
    IntSeq prevParams_, prevParamsDoms_;
    IntSeq subParams_;  // (t-1) per sub-tuple
    IntSeq weights_;    // weight of each sub-tuple position in the packed index
    IntSeq offset_;     // numSubTuples + 1 entries
    std::vector<uint8_t> covMap_;
    IntSeq subCov_;
    IntSeq alive_;      // sub-tuples with subCov_ > 0, ascending
    int64_t nTuples_ = 0;
};

}  // namespace kern_pool
