// Native test suite with an inverted index from every (parameter, value)
// pair to the tests that hold it, a test window and a covered-tuple
// counter.  Rows are kept in one contiguous array (numParams per test).
//
// The public mutators and the *Checked queries validate their arguments
// (module error of kind Range); isCovered(ps, vs, m), row() and the
// window/counter accessors are unchecked and meant for inner loops over
// values that were validated once.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kern_ts {

using IntSeq = std::vector<int64_t>;
using PairSeq = std::vector<std::pair<int64_t, int64_t>>;

class TestSuite {
public:
    explicit TestSuite(IntSeq paramsDomains, bool isWindowActive = false);

    const IntSeq& domains() const { return domains_; }
    int64_t numParams() const { return static_cast<int64_t>(domains_.size()); }
    int64_t size() const { return numTests_; }

    void addTestCase(const IntSeq& row);
    void fixParam(int64_t p, int64_t v, int64_t indx);
    void replaceTests(const std::vector<IntSeq>& tests, int64_t startIndex);

    // Covered, and the first covering test in the index list of the rarest
    // pair (ties: the first pair in tuple order); (false, -1) otherwise.
    std::pair<bool, int64_t> isCovered(const int64_t* ps, const int64_t* vs, size_t m) const;
    std::pair<bool, int64_t> isCoveredChecked(const PairSeq& tupl) const;

    // isCovered for many value tuples of one parameter tuple (at most
    // kProbeMax parameters): prepare() looks up the parameters' index lists
    // and columns once; the probe stays valid until the suite changes.
    static constexpr size_t kProbeMax = 8;
    struct Probe {
        size_t m = 0;
        const IntSeq* lists[kProbeMax];
        const int32_t* cols[kProbeMax];
    };
    void prepare(const int64_t* ps, size_t m, Probe& probe) const;
    std::pair<bool, int64_t> isCovered(const Probe& probe, const int64_t* vs) const {
        const IntSeq* best = nullptr;
        size_t bestLen = SIZE_MAX;
        for (size_t i = 0; i < probe.m; ++i) {
            const IntSeq& l = probe.lists[i][vs[i]];
            if (l.size() < bestLen) {
                best = &l;
                bestLen = l.size();
            }
        }
        if (!best) return {false, -1};
        for (int64_t k : *best) {
            size_t i = 0;
            while (i < probe.m && probe.cols[i][k] == vs[i]) ++i;
            if (i == probe.m) return {true, k};
        }
        return {false, -1};
    }
    // The rarest pair of a tuple, (-1, -1) for an empty one.
    std::pair<int64_t, int64_t> getBestPv(const PairSeq& tupl) const;

    const int64_t* row(int64_t k) const { return rows_.data() + k * numParams(); }
    IntSeq get(int64_t indx) const;
    std::vector<IntSeq> getTestSuite(int64_t start) const;
    const IntSeq& indexList(int64_t p, int64_t v) const { return lists_[offset_[p] + v]; }

    // Window: tests below windowIndex are fixed while the window is active;
    // every test is fixed when it is inactive.
    bool isWindowActive() const { return windowActive_; }
    int64_t windowIndex() const { return windowIndex_; }
    bool isFixed(int64_t k) const { return !windowActive_ || k < windowIndex_; }
    void shrinkWindow();
    void setWindowStart(int64_t start) { windowIndex_ = start; }
    void deactivateWindow() { windowActive_ = false; }

    void addCovered(int64_t n) { numCovered_ += n; }
    int64_t takeNumCovered();

    void checkPair(int64_t p, int64_t v) const;
    void checkParam(int64_t p) const;
    void checkRow(const IntSeq& row) const;

    // The two lines of showTestSuite: domains, then rows.
    std::pair<std::string, std::string> show() const;

private:
    IntSeq domains_;
    IntSeq offset_;              // first list of parameter p
    std::vector<IntSeq> lists_;  // lists_[offset_[p] + v]: tests holding (p, v)
    IntSeq rows_;                // numTests_ x numParams
    // The same values by column (cols_[p][k]); coverage checks for one
    // parameter tuple then read a few short contiguous arrays.
    std::vector<std::vector<int32_t>> cols_;
    int64_t numTests_ = 0;
    int64_t numCovered_ = 0;
    bool windowActive_;
    int64_t windowIndex_ = 0;

    void appendRow(const IntSeq& row);
};

}  // namespace kern_ts
