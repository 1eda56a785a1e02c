// Coverage map of one IPOG step: one byte per value tuple made of the new
// parameter p and t-1 of the previous parameters (1 = uncovered).  The
// sub-tuples are the (t-1)-subsets of prevParams' positions in bitmask
// combination order, listed in position order.
//
// Within a sub-tuple (s1..sm) the tuple of values (w1..wm) and value w of p
// has the packed index w + pDom * (wm + dm * (w(m-1) + ... + d2 * w1)): the
// byte position k that printCovMap, iterTuples and the accessors below use.
//
// In memory the bytes are grouped by runs: in bitmask order the sub-tuples
// that share their upper positions (s2..sm) follow each other with s1 = 0,
// 1, ..., s2-1.  A run's bytes are ordered by the upper values (w2..wm)
// first, then by s1 and w1, then by w:
//   runOffset + U(w2..wm) * stride + pDom * (key(s1) + w1) + w
// where key(s1) = d(0) + ... + d(s1-1) sums the domains of the positions
// before s1, stride = pDom * key(s2) and U is the mixed-radix number of the
// upper values.  A test row then touches one short contiguous slice of each
// run, and its per-position part pDom * (key(s1) + w1) is computed once per
// row for all runs.
//
// Sub-tuples without uncovered tuples are skipped: each run keeps the s1 of
// its live members (ascending) at the head of its own slice of `liveS1_`,
// and `liveRuns_` lists the runs that still have some (ascending), so a
// query visits only sub-tuples that still hold uncovered tuples.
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
    int64_t numCovered() const { return nTuples_ - nOpen_; }
    bool isEmpty() const { return nOpen_ == 0; }
    std::string covMapText() const;

    // Reading the live map by sub-tuple and packed index k (for the
    // uncovered-tuple iterator).  A span tells where the `len` bytes of one
    // sub-tuple lie: packed index k is at
    // first + (k % weight) / pDom * stride + pDom * (k / weight) + k % pDom.
    struct SubSpan {
        int64_t first, weight, stride, len;
    };
    size_t numSubTuples() const { return subCov_.size(); }
    int64_t subCov(size_t i) const { return subCov_[i]; }
    SubSpan span(size_t i) const;
    bool isUncovered(const SubSpan& sp, int64_t k) const { return covMap_[where(sp, k)] != 0; }
    // The first packed index from k on whose tuple is uncovered, or sp.len.
    int64_t nextUncovered(const SubSpan& sp, int64_t k) const;
    // The sub-tuple's parameters followed by p, and the values at byte k.
    IntSeq fullParams(size_t i) const;
    IntSeq unpack(size_t i, int64_t k) const;

private:
    // Sub-tuples sharing their upper positions: members start .. start+len-1
    // take s1 = 0 .. len-1; their bytes fill [offset, offset + size);
    // weight = pDom * d2 * ... * dm (the weight of w1 in the packed index).
    struct Run {
        int64_t start, len, offset, weight, stride;
    };

    void buildRuns();
    void addRun(const IntSeq& upper);
    void checkRow(const IntSeq& row) const;
    void checkVal(int64_t v) const;
    // The run of sub-tuple i, and the memory index of packed index k.
    size_t runOf(size_t i) const;
    int64_t where(const SubSpan& sp, int64_t k) const;
    // Positions (in prevParams) of sub-tuple i, ascending.
    IntSeq subPositions(size_t i) const;
    // Per position a of prevParams: the row's value, and pDom * (key(a) +
    // value), or -1 when the row has no value there.
    void rowKeys(const IntSeq& row, IntSeq& vals, IntSeq& keys) const;
    // Memory index of run r's slice for the row's upper values; false when
    // one of them is unset.
    bool runBase(size_t r, const IntSeq& vals, int64_t& base) const;
    // Calls f(i, a) for every live sub-tuple i whose values are all set in
    // the row, a being the memory index of those values with value 0 of p
    // (the values of p follow it).
    template <class F>
    void walkRow(const IntSeq& row, F&& f) const;

    IntSeq domains_;
    int64_t t_, p_, pDom_;
    size_t m_;          // t - 1, the size of a sub-tuple
    size_t nUpper_;     // upper positions per run: m - 1, or 0 when m = 0
    IntSeq prevParams_, prevParamsDoms_;
    IntSeq cumDom_;     // cumDom_[a] = sum of prevParamsDoms_[0 .. a-1]
    std::vector<Run> runs_;
    IntSeq runUpper_;   // m - 1 positions per run (s2..sm)
    IntSeq runUpperW_;  // their weights in the memory index
    std::vector<uint8_t> covMap_;  // nTuples bytes, then 7 zero bytes
    IntSeq subCov_;                // uncovered bytes per sub-tuple
    std::vector<uint32_t> liveS1_; // per run from its start: live members' s1
    IntSeq runLive_;               // live members per run
    IntSeq liveRuns_;              // runs with runLive_ > 0, ascending
    int64_t nTuples_ = 0;
    int64_t nOpen_ = 0;
};

}  // namespace kern_pool
