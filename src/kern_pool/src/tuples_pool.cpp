/*
 * Builds the run-ordered coverage map and answers queries on it. The constructor checks its
 * arguments, then buildRuns and addRun fix the layout before the bytes are allocated; after that,
 * only removeTuples changes the state. Row queries add a per-run base from runBase to a
 * per-position key from rowKeys, which gives the start of a slice of pDom_ bytes. The live lists,
 * the per-sub-tuple counts and nOpen_ must stay in step with the bytes, since walks trust them to
 * skip emptied sub-tuples. Access by packed index goes through span and ignores the live lists.
 */
#include "kern_pool/tuples_pool.hpp"

#include <algorithm>
#include <cstring>

#include "kern_tupls/kern_tupls.hpp"
#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"

namespace kern_pool {

namespace nat = orvane::native;

// Largest map we agree to allocate (bytes and sub-tuple entries).
constexpr uint64_t kMaxEntries = uint64_t(1) << 40;
// Positions are kept in 32 bits in the live lists.
constexpr int64_t kMaxPrevParams = int64_t(1) << 31;
// The map is padded so that 8 bytes can be read from any of its indexes.
constexpr size_t kPad = 7;

namespace {

[[noreturn]] void failTooLarge() { nat::fail(nat::ErrorKind::Overflow, "coverage map too large"); }

}  // namespace

TuplesPool::TuplesPool(IntSeq paramsDomains, int64_t strength, IntSeq prevParams, int64_t p)
    : domains_(std::move(paramsDomains)), t_(strength), p_(p), prevParams_(std::move(prevParams)) {
    const int64_t n = static_cast<int64_t>(domains_.size());
    nat::checkDomains(domains_);
    nat::checkIndex(p_, n, "parameter p");
    std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
    // Marking p as seen lets the duplicate test below also reject p among the previous parameters.
    seen[p_] = 1;
    for (int64_t q : prevParams_) {
        nat::checkIndex(q, n, "previous parameter");
        if (seen[q]) nat::failRange("prevParams repeats parameter " + std::to_string(q) + " or holds p");
        seen[q] = 1;
        prevParamsDoms_.push_back(domains_[q]);
    }
    const int64_t m = static_cast<int64_t>(prevParams_.size());
    nat::checkClosed(t_, 1, m + 1, "strength");
    pDom_ = domains_[p_];
    m_ = static_cast<size_t>(t_ - 1);
    nUpper_ = m_ > 0 ? m_ - 1 : 0;

    const uint64_t nSub = nat::nCr(m, t_ - 1);
    if (nSub > kMaxEntries || nat::satMul(nSub, static_cast<uint64_t>(t_)) > kMaxEntries || m >= kMaxPrevParams)
        nat::fail(nat::ErrorKind::Overflow, "too many sub-tuples for a coverage map");
    // One entry more than there are positions: domains 2, 3, 4 give 0, 2, 5, 9. The last one is
    // needed when a run spans every position (t = 2), where addRun reads cumDom_[m]. The table
    // must be complete before buildRuns.
    cumDom_.assign(static_cast<size_t>(m) + 1, 0);
    for (int64_t a = 0; a < m; ++a) {
        const uint64_t next = nat::satAdd(static_cast<uint64_t>(cumDom_[a]), static_cast<uint64_t>(prevParamsDoms_[a]));
        if (next > kMaxEntries) failTooLarge();
        cumDom_[a + 1] = static_cast<int64_t>(next);
    }
    subCov_.reserve(nSub);
    liveS1_.reserve(nSub);
    buildRuns();
    nOpen_ = nTuples_;
    // The padding is not counted in nTuples_. With pDom_ = 1, the 8-byte read in selectBestValue
    // from the last tuple runs 7 bytes past it.
    covMap_.assign(static_cast<size_t>(nTuples_) + kPad, 1);
    std::fill(covMap_.end() - kPad, covMap_.end(), 0);
}

// The runs in bitmask order: with t = 1 one run holding the empty sub-tuple;
// with t = 2 one run of every position; above, one run per (t-2)-subset of
// the positions 1.., that is per bitmask-order subset of the positions
// 0..M-2 moved up by one (which keeps the order).
void TuplesPool::buildRuns() {
    const int64_t m = static_cast<int64_t>(prevParams_.size());
    if (m_ == 0) {
        runs_.push_back({0, 1, 0, pDom_, pDom_});
        subCov_.push_back(pDom_);
        // Member 0 makes walks look up keys[0], which rowKeys sets to 0 even when there are no
        // previous parameters.
        liveS1_.push_back(0);
        nTuples_ = pDom_;
    } else if (m_ == 1) {
        addRun({});
    } else {
        // With m = 4 and t = 3 there are 3 runs, with upper position 1, 2 and 3 and 1, 2 and 3
        // members, which makes the 6 pairs of positions.
        runs_.reserve(nat::nCr(m - 1, static_cast<int64_t>(nUpper_)));
        kern_tupls::MaskWalk walk(m - 1, static_cast<int64_t>(nUpper_), {}, {});
        IntSeq upper(nUpper_);
        for (bool more = true; more; more = !walk.atEnd() && walk.advance()) {
            const IntSeq& pos = walk.positions();
            for (size_t k = 0; k < nUpper_; ++k) upper[k] = pos[k] + 1;
            addRun(upper);
        }
    }
    runLive_.reserve(runs_.size());
    liveRuns_.reserve(runs_.size());
    for (size_t r = 0; r < runs_.size(); ++r) {
        runLive_.push_back(runs_[r].len);
        liveRuns_.push_back(static_cast<int64_t>(r));
    }
}

void TuplesPool::addRun(const IntSeq& upper) {
    const int64_t len = upper.empty() ? static_cast<int64_t>(prevParams_.size()) : upper[0];
    // Bytes taken by one combination of upper values, over all members of the run. With pDom_ = 2
    // and members of domains 3 and 2 this is 2 * 5 = 10.
    const uint64_t stride = nat::satMul(static_cast<uint64_t>(pDom_), static_cast<uint64_t>(cumDom_[len]));
    if (stride > kMaxEntries) failTooLarge();
    uint64_t weight = static_cast<uint64_t>(pDom_);
    uint64_t size = stride;
    const size_t at = runUpperW_.size();
    runUpperW_.resize(at + upper.size());
    // Goes from the last upper position to the first, so the last varies fastest, as in the packed
    // index; where() relies on this shared digit order. With stride 10 and upper domains 3, 4 the
    // weights are 40, 10 and the size is 120.
    for (size_t k = upper.size(); k-- > 0;) {
        runUpperW_[at + k] = static_cast<int64_t>(size);
        const uint64_t d = static_cast<uint64_t>(prevParamsDoms_[upper[k]]);
        weight = nat::satMul(weight, d);
        size = nat::satMul(size, d);
        if (size > kMaxEntries) failTooLarge();  // weight <= size
    }
    runUpper_.insert(runUpper_.end(), upper.begin(), upper.end());
    // Start and offset are taken before subCov_ and nTuples_ grow. Starts therefore ascend from
    // run to run, which the binary search in runOf needs.
    runs_.push_back({static_cast<int64_t>(subCov_.size()), len, nTuples_, static_cast<int64_t>(weight),
                     static_cast<int64_t>(stride)});
    const uint64_t total = nat::satAdd(static_cast<uint64_t>(nTuples_), size);
    if (total > kMaxEntries) failTooLarge();
    nTuples_ = static_cast<int64_t>(total);
    for (int64_t s = 0; s < len; ++s) {
        subCov_.push_back(static_cast<int64_t>(weight) * prevParamsDoms_[s]);
        liveS1_.push_back(static_cast<uint32_t>(s));
    }
}

void TuplesPool::checkRow(const IntSeq& row) const { nat::checkRow(row, domains_); }

void TuplesPool::checkVal(int64_t v) const { nat::checkValue(p_, v, pDom_, false); }

void TuplesPool::rowKeys(const IntSeq& row, IntSeq& vals, IntSeq& keys) const {
    const size_t m = prevParams_.size();
    vals.resize(m);
    keys.assign(std::max<size_t>(m, 1), 0);  // t = 1: the empty sub-tuple, key 0
    if (m_ == 0) return;
    for (size_t a = 0; a < m; ++a) {
        vals[a] = row[prevParams_[a]];
        // A real key is never negative, so -1 can mark an unset position. With pDom_ = 2,
        // cumDom_[a] = 3 and value 1 the key is 8.
        keys[a] = vals[a] < 0 ? -1 : pDom_ * (cumDom_[a] + vals[a]);
    }
}

bool TuplesPool::runBase(size_t r, const IntSeq& vals, int64_t& base) const {
    const int64_t* up = runUpper_.data() + r * nUpper_;
    const int64_t* w = runUpperW_.data() + r * nUpper_;
    base = runs_[r].offset;
    for (size_t k = 0; k < nUpper_; ++k) {
        const int64_t v = vals[up[k]];
        // base is only partly summed here, so callers must not use it after false.
        if (v < 0) return false;
        base += v * w[k];
    }
    return true;
}

template <class F>
void TuplesPool::walkRow(const IntSeq& row, F&& f) const {
    IntSeq vals, keys;
    rowKeys(row, vals, keys);
    for (int64_t r : liveRuns_) {
        int64_t base;
        if (!runBase(static_cast<size_t>(r), vals, base)) continue;
        const Run& run = runs_[r];
        const uint32_t* s1 = liveS1_.data() + run.start;
        for (int64_t j = 0, n = runLive_[r]; j < n; ++j) {
            const int64_t key = keys[s1[j]];
            if (key >= 0) f(static_cast<size_t>(run.start + s1[j]), base + key);
        }
    }
}

// With pDom <= 8 all the values of p of a sub-tuple are read at once: the
// 8 bytes from its base are added lane by lane (each lane holds 0 or 1, so
// 255 additions cannot carry) and the lanes are flushed into the counts
// every 255 sub-tuples.
IntSeq TuplesPool::selectBestValue(const IntSeq& row, const IntSeq& pvs) const {
    checkRow(row);
    for (int64_t v : pvs) checkVal(v);
    IntSeq counts(pvs.size(), 0);
    const uint8_t* map = covMap_.data();
    if (pDom_ > 8) {
        const int64_t* pv = pvs.data();
        const size_t nc = pvs.size();
        walkRow(row, [&](size_t, int64_t a) {
            for (size_t j = 0; j < nc; ++j) counts[j] += map[a + pv[j]];
        });
        return counts;
    }
    // 8 is a separate case because shifting a 64-bit value by 64 is undefined. The mask drops
    // bytes beyond this slice, which belong to other tuples.
    const uint64_t mask = pDom_ == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * pDom_)) - 1;
    int64_t sums[8] = {0};
    uint64_t lanes = 0;
    int pending = 0;
    auto flush = [&] {
        uint8_t bytes[8];
        std::memcpy(bytes, &lanes, 8);
        for (int k = 0; k < 8; ++k) sums[k] += bytes[k];
        lanes = 0;
        pending = 0;
    };
    walkRow(row, [&](size_t, int64_t a) {
        uint64_t word;
        std::memcpy(&word, map + a, 8);
        lanes += word & mask;
        if (++pending == 255) flush();
    });
    // Adds the remainder of fewer than 255 sub-tuples; with nothing pending it adds zeros.
    flush();
    for (size_t j = 0; j < pvs.size(); ++j) counts[j] = sums[pvs[j]];
    return counts;
}

int64_t TuplesPool::checkCoverage(const IntSeq& row, int64_t val) const {
    checkRow(row);
    checkVal(val);
    int64_t total = 0;
    const uint8_t* map = covMap_.data() + val;
    walkRow(row, [&](size_t, int64_t a) { total += map[a]; });
    return total;
}

// The walk of walkRow, dropping the sub-tuples it empties from their run's
// live list and the emptied runs from liveRuns_ (both stay ascending).
int64_t TuplesPool::removeTuples(const IntSeq& row, int64_t val) {
    // Both checks come before the first write, so a rejected row or value leaves the map as it
    // was.
    checkRow(row);
    checkVal(val);
    IntSeq vals, keys;
    rowKeys(row, vals, keys);
    uint8_t* map = covMap_.data() + val;
    int64_t total = 0;
    size_t keptRuns = 0;
    for (size_t x = 0; x < liveRuns_.size(); ++x) {
        const int64_t r = liveRuns_[x];
        int64_t base;
        if (runBase(static_cast<size_t>(r), vals, base)) {
            const Run& run = runs_[r];
            uint32_t* s1 = liveS1_.data() + run.start;
            int64_t kept = 0;
            for (int64_t j = 0, n = runLive_[r]; j < n; ++j) {
                const uint32_t s = s1[j];
                const int64_t key = keys[s];
                // Written before it is known whether s stays; kept advances only if it does. As
                // kept never exceeds j, no unread entry is overwritten: 0, 2, 3 with 2 emptied
                // becomes 0, 3.
                s1[kept] = s;
                if (key < 0) {
                    ++kept;
                    continue;
                }
                uint8_t& byte = map[base + key];
                const uint8_t b = byte;
                byte = 0;
                total += b;
                // b is 0 for a tuple already covered, so neither the count nor total is reduced or
                // raised twice.
                kept += (subCov_[run.start + s] -= b) != 0;
            }
            runLive_[r] = kept;
        }
        // Runs skipped because an upper value is unset still have live members and are kept here.
        if (runLive_[r] > 0) liveRuns_[keptRuns++] = r;
    }
    liveRuns_.resize(keptRuns);
    nOpen_ -= total;
    return total;
}

size_t TuplesPool::runOf(size_t i) const {
    const int64_t si = static_cast<int64_t>(i);
    // Finds the first run starting after i and steps back one. With starts 0, 1, 3, sub-tuple 2
    // lies in run 1.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), si,
                               [](int64_t x, const Run& run) { return x < run.start; });
    return static_cast<size_t>(it - runs_.begin()) - 1;
}

TuplesPool::SubSpan TuplesPool::span(size_t i) const {
    const Run& run = runs_[runOf(i)];
    const int64_t s1 = static_cast<int64_t>(i) - run.start;
    // The empty sub-tuple has no first position, and prevParamsDoms_ may itself be empty.
    const int64_t d = m_ == 0 ? 1 : prevParamsDoms_[s1];
    return {run.offset + pDom_ * cumDom_[s1], run.weight, run.stride, run.weight * d};
}

// With pDom_ = 2, weight 6 and stride 10, k = 9 splits into 1 * 6 + 3, giving first + 10 + 2 + 1.
int64_t TuplesPool::where(const SubSpan& sp, int64_t k) const {
    const int64_t rest = k % sp.weight;
    return sp.first + rest / pDom_ * sp.stride + pDom_ * (k / sp.weight) + rest % pDom_;
}

int64_t TuplesPool::nextUncovered(const SubSpan& sp, int64_t k) const {
    if (k >= sp.len) return sp.len;
    // The digits of k: value w1, upper part u (below weight / pDom), value w of p.
    const int64_t nU = sp.weight / pDom_;
    // The digits are split once and then carried like an odometer, which spares the divisions of
    // where() at each step while addressing the same bytes.
    int64_t w = k % pDom_, u = (k / pDom_) % nU, v1 = k / sp.weight;
    const uint8_t* map = covMap_.data() + sp.first;
    for (; k < sp.len; ++k) {
        if (map[u * sp.stride + pDom_ * v1 + w]) return k;
        if (++w < pDom_) continue;
        w = 0;
        if (++u < nU) continue;
        u = 0;
        ++v1;
    }
    return sp.len;
}

IntSeq TuplesPool::subPositions(size_t i) const {
    if (m_ == 0) return {};
    const size_t r = runOf(i);
    // s1 is below every upper position, so putting it first keeps the list ascending.
    IntSeq pos{static_cast<int64_t>(i) - runs_[r].start};
    pos.insert(pos.end(), runUpper_.begin() + r * nUpper_, runUpper_.begin() + (r + 1) * nUpper_);
    return pos;
}

IntSeq TuplesPool::fullParams(size_t i) const {
    IntSeq out;
    for (int64_t a : subPositions(i)) out.push_back(prevParams_[a]);
    out.push_back(p_);
    return out;
}

IntSeq TuplesPool::unpack(size_t i, int64_t k) const {
    const IntSeq pos = subPositions(i);
    IntSeq vals(m_ + 1);
    // Digits come off least significant first: p's value, then the last position back to the
    // first. With pDom_ = 2 and domains 2, 3, k = 9 gives 1, 1, 1. The order matches fullParams.
    vals[m_] = k % pDom_;
    k /= pDom_;
    for (size_t j = m_; j-- > 0;) {
        const int64_t d = prevParamsDoms_[pos[j]];
        vals[j] = k % d;
        k /= d;
    }
    return vals;
}

std::string TuplesPool::covMapText() const {
    std::string s = "@[";
    for (size_t i = 0; i < subCov_.size(); ++i) {
        if (i) s += ", ";
        s += "@[";
        const SubSpan sp = span(i);
        // Walks packed order, not memory order, and prints emptied sub-tuples too, so the text
        // covers the whole map.
        for (int64_t k = 0; k < sp.len; ++k) {
            if (k) s += ", ";
            s += isUncovered(sp, k) ? '1' : '0';
        }
        s += "]";
    }
    return s + "]";
}

}  // namespace kern_pool
