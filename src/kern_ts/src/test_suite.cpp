/*
 * Stores tests in three parallel forms: rows_ for whole tests, cols_ for fast comparison by
 * parameter, and lists_ for finding the tests that hold a pair. addTestCase, fixParam and
 * replaceTests check their input and then update the three together. Coverage queries pick the
 * shortest list among the tuple's pairs and compare only the tests named there. The window index
 * and the covered counter are plain state that the suite keeps for its users; the coverage queries
 * do not consult them.
 */
#include "kern_ts/test_suite.hpp"

#include <algorithm>
#include <limits>

#include "orvane_native/errors.hpp"
#include "orvane_native/output.hpp"

namespace kern_ts {

namespace nat = orvane::native;

// Lays the lists of all parameters end to end, with offset_ as running sums. Domains {2, 3, 2}
// give offsets 0, 2, 5 and 7 lists; pair (1, 2) is list 2 + 2 = 4.
TestSuite::TestSuite(IntSeq paramsDomains, bool isWindowActive)
    : domains_(std::move(paramsDomains)), windowActive_(isWindowActive) {
    nat::checkDomains(domains_);
    offset_.resize(domains_.size());
    int64_t total = 0;
    for (size_t p = 0; p < domains_.size(); ++p) {
        offset_[p] = total;
        // Each size must fit the int32_t cells of cols_. Testing total before adding keeps the
        // 64-bit sum far from overflow.
        if (domains_[p] > std::numeric_limits<int32_t>::max() || total > std::numeric_limits<int32_t>::max())
            nat::fail(nat::ErrorKind::Overflow, "domain sizes too large for the test-suite index");
        total += domains_[p];
    }
    lists_.resize(static_cast<size_t>(total));
    cols_.resize(domains_.size());
}

void TestSuite::checkParam(int64_t p) const { nat::checkIndex(p, numParams(), "parameter"); }

void TestSuite::checkPair(int64_t p, int64_t v) const {
    checkParam(p);
    nat::checkValue(p, v, domains_[p], false);
}

void TestSuite::checkRow(const IntSeq& row) const { nat::checkRow(row, domains_); }

// Expects a checked row. A free cell (-1) goes into rows_ and cols_ but into no list, so it never
// counts as holding a value.
void TestSuite::appendRow(const IntSeq& row) {
    const int64_t k = numTests_;
    for (size_t p = 0; p < row.size(); ++p)
        if (row[p] != -1) lists_[offset_[p] + row[p]].push_back(k);
    for (size_t p = 0; p < row.size(); ++p) cols_[p].push_back(static_cast<int32_t>(row[p]));
    rows_.insert(rows_.end(), row.begin(), row.end());
    ++numTests_;
}

void TestSuite::addTestCase(const IntSeq& row) {
    checkRow(row);
    appendRow(row);
}

void TestSuite::fixParam(int64_t p, int64_t v, int64_t indx) {
    checkPair(p, v);
    nat::checkIndex(indx, numTests_, "test index");
    int64_t& cell = rows_[indx * numParams() + p];
    if (cell != -1) return;
    cell = v;
    cols_[p][indx] = static_cast<int32_t>(v);
    // Appended at the end, so a list need not be ascending: test 2 fixed after tests 0 and 4 gives
    // {0, 4, 2}. A covering test that is reported is therefore the first in list order, not always
    // the lowest index.
    lists_[offset_[p] + v].push_back(indx);
}

// Cuts the suite back to startIndex tests and appends the new ones, which are numbered from there;
// their count may differ from the number removed. The rows are checked first, so a bad one leaves
// the suite unchanged.
void TestSuite::replaceTests(const std::vector<IntSeq>& tests, int64_t startIndex) {
    nat::checkClosed(startIndex, 0, numTests_, "startIndex");
    for (const IntSeq& row : tests) checkRow(row);
    const int64_t n = numParams();
    for (int64_t i = startIndex; i < numTests_; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            const int64_t v = rows_[i * n + j];
            if (v == -1) continue;
            IntSeq& l = lists_[offset_[j] + v];
            // A linear search, because fixParam can leave the list unsorted.
            auto it = std::find(l.begin(), l.end(), i);
            if (it != l.end()) l.erase(it);
        }
    }
    rows_.resize(static_cast<size_t>(startIndex * n));
    for (auto& col : cols_) col.resize(static_cast<size_t>(startIndex));
    numTests_ = startIndex;
    for (const IntSeq& row : tests) appendRow(row);
}

// Each covering test must appear in the list of every pair, so scanning the shortest list is
// enough. If that list is empty the answer is false without comparing anything. Parameters and
// values must be in range.
std::pair<bool, int64_t> TestSuite::isCovered(const int64_t* ps, const int64_t* vs, size_t m) const {
    const IntSeq* best = nullptr;
    size_t bestLen = std::numeric_limits<size_t>::max();
    for (size_t i = 0; i < m; ++i) {
        const IntSeq& l = lists_[offset_[ps[i]] + vs[i]];
        if (l.size() < bestLen) {
            best = &l;
            bestLen = l.size();
        }
    }
    if (!best) return {false, -1};
    // Up to 8 columns at hand; longer tuples read them through cols_.
    const int32_t* col[8];
    const size_t mc = m < 8 ? m : 8;
    for (size_t i = 0; i < mc; ++i) col[i] = cols_[ps[i]].data();
    for (int64_t k : *best) {
        // Compares until the first mismatch. With m = 10, pairs 0 to 7 use col and the second loop
        // goes on with 8 and 9; it does not start if an earlier pair failed.
        size_t i = 0;
        while (i < mc && col[i][k] == vs[i]) ++i;
        while (i >= mc && i < m && cols_[ps[i]][k] == vs[i]) ++i;
        if (i == m) return {true, k};
    }
    return {false, -1};
}

void TestSuite::prepare(const int64_t* ps, size_t m, Probe& probe) const {
    probe.m = m;
    for (size_t i = 0; i < m && i < kProbeMax; ++i) {
        // Points at the list for value 0 of the parameter, so lists[i][v] selects the pair's list
        // directly.
        probe.lists[i] = lists_.data() + offset_[ps[i]];
        probe.cols[i] = cols_[ps[i]].data();
    }
}

static void splitPairs(const PairSeq& tupl, IntSeq& ps, IntSeq& vs) {
    ps.clear();
    vs.clear();
    for (const auto& [p, v] : tupl) {
        ps.push_back(p);
        vs.push_back(v);
    }
}

std::pair<bool, int64_t> TestSuite::isCoveredChecked(const PairSeq& tupl) const {
    if (tupl.empty()) nat::failRange("tuple holds no pair");
    for (const auto& [p, v] : tupl) checkPair(p, v);
    IntSeq ps, vs;
    splitPairs(tupl, ps, vs);
    return isCovered(ps.data(), vs.data(), ps.size());
}

// The strict comparison keeps the earlier pair on a tie: list lengths 4, 1, 1 select the second
// pair.
std::pair<int64_t, int64_t> TestSuite::getBestPv(const PairSeq& tupl) const {
    std::pair<int64_t, int64_t> best{-1, -1};
    size_t bestLen = std::numeric_limits<size_t>::max();
    for (const auto& [p, v] : tupl) {
        checkPair(p, v);
        const size_t len = lists_[offset_[p] + v].size();
        if (len < bestLen) {
            best = {p, v};
            bestLen = len;
        }
    }
    return best;
}

IntSeq TestSuite::get(int64_t indx) const {
    nat::checkIndex(indx, numTests_, "test index");
    return IntSeq(row(indx), row(indx) + numParams());
}

std::vector<IntSeq> TestSuite::getTestSuite(int64_t start) const {
    // start may equal the number of tests, which gives an empty result.
    nat::checkClosed(start, 0, numTests_, "start");
    std::vector<IntSeq> out;
    out.reserve(static_cast<size_t>(numTests_ - start));
    for (int64_t k = start; k < numTests_; ++k) out.emplace_back(row(k), row(k) + numParams());
    return out;
}

void TestSuite::shrinkWindow() {
    // Stops at the largest value, since signed overflow would be undefined.
    if (windowIndex_ < std::numeric_limits<int64_t>::max()) ++windowIndex_;
}

int64_t TestSuite::takeNumCovered() {
    const int64_t n = numCovered_;
    numCovered_ = 0;
    return n;
}

std::pair<std::string, std::string> TestSuite::show() const {
    return {nat::listText(domains_), nat::listText(getTestSuite(0))};
}

}  // namespace kern_ts
