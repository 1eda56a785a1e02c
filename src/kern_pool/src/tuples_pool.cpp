#include "kern_pool/tuples_pool.hpp"

#include <algorithm>

#include "kern_tupls/kern_tupls.hpp"
#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"

namespace kern_pool {

namespace nat = orvane::native;

// Largest map we agree to allocate (bytes and sub-tuple entries).
constexpr uint64_t kMaxEntries = uint64_t(1) << 40;

TuplesPool::TuplesPool(IntSeq paramsDomains, int64_t strength, IntSeq prevParams, int64_t p)
    : domains_(std::move(paramsDomains)), t_(strength), p_(p), prevParams_(std::move(prevParams)) {
    const int64_t n = static_cast<int64_t>(domains_.size());
    nat::checkDomains(domains_);
    nat::checkIndex(p_, n, "parameter p");
    std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
    seen[p_] = 1;
    for (int64_t q : prevParams_) {
        nat::checkIndex(q, n, "previous parameter");
        if (seen[q]) nat::failRange("prevParams repeats parameter " + std::to_string(q) + " or holds p");
        seen[q] = 1;
        prevParamsDoms_.push_back(domains_[q]);
    }
    const int64_t m = static_cast<int64_t>(prevParams_.size());
    if (t_ < 1 || t_ - 1 > m)
        nat::failRange("strength " + std::to_string(t_) + " out of range [1, " + std::to_string(m + 1) + "]");
    pDom_ = domains_[p_];

    const uint64_t nSub = nat::nCr(m, t_ - 1);
    if (nSub > kMaxEntries || nat::satMul(nSub, static_cast<uint64_t>(t_)) > kMaxEntries)
        nat::fail(nat::ErrorKind::Overflow, "too many sub-tuples for a coverage map");
    subParams_.reserve(nSub * (t_ - 1));
    weights_.reserve(nSub * (t_ - 1));
    offset_.reserve(nSub + 1);
    subCov_.reserve(nSub);
    alive_.reserve(nSub);
    offset_.push_back(0);

    kern_tupls::MaskWalk walk(m, t_ - 1, {}, {});
    uint64_t total = 0;
    for (bool more = true; more; more = !walk.atEnd() && walk.advance()) {
        uint64_t size = static_cast<uint64_t>(pDom_);
        const IntSeq& positions = walk.positions();
        for (int64_t pos : positions) subParams_.push_back(prevParams_[pos]);
        weights_.resize(subParams_.size());
        for (size_t k = positions.size(); k-- > 0;) {
            weights_[subParams_.size() - positions.size() + k] = static_cast<int64_t>(size);
            size = nat::satMul(size, static_cast<uint64_t>(prevParamsDoms_[positions[k]]));
        }
        total = nat::satAdd(total, size);
        if (total > kMaxEntries) nat::fail(nat::ErrorKind::Overflow, "coverage map too large");
        alive_.push_back(static_cast<int64_t>(subCov_.size()));
        subCov_.push_back(static_cast<int64_t>(size));
        offset_.push_back(static_cast<int64_t>(total));
    }
    nTuples_ = static_cast<int64_t>(total);
    covMap_.assign(total, 1);
}

void TuplesPool::checkRow(const IntSeq& row) const { nat::checkRow(row, domains_); }

void TuplesPool::checkVal(int64_t v) const { nat::checkValue(p_, v, pDom_, false); }

int64_t TuplesPool::base(size_t i, const int64_t* row) const {
    const size_t m = static_cast<size_t>(t_ - 1);
    const int64_t* sp = subParams_.data() + i * m;
    const int64_t* w = weights_.data() + i * m;
    int64_t idx = 0;
    for (size_t k = 0; k < m; ++k) {
        const int64_t v = row[sp[k]];
        if (v == -1) return -1;
        idx += v * w[k];
    }
    return idx;
}

IntSeq TuplesPool::selectBestValue(const IntSeq& row, const IntSeq& pvs) const {
    checkRow(row);
    for (int64_t v : pvs) checkVal(v);
    IntSeq counts(pvs.size(), 0);
    const uint8_t* map = covMap_.data();
    const int64_t* pv = pvs.data();
    const size_t nc = pvs.size();
    for (int64_t i : alive_) {
        const int64_t b = base(static_cast<size_t>(i), row.data());
        if (b < 0) continue;
        const uint8_t* bytes = map + offset_[i] + b;
        for (size_t j = 0; j < nc; ++j) counts[j] += bytes[pv[j]];
    }
    return counts;
}

int64_t TuplesPool::checkCoverage(const IntSeq& row, int64_t val) const {
    checkRow(row);
    checkVal(val);
    int64_t total = 0;
    for (int64_t i : alive_) {
        const int64_t b = base(static_cast<size_t>(i), row.data());
        if (b >= 0) total += covMap_[offset_[i] + b + val];
    }
    return total;
}

int64_t TuplesPool::removeTuples(const IntSeq& row, int64_t val) {
    checkRow(row);
    checkVal(val);
    int64_t total = 0;
    size_t kept = 0;
    for (int64_t i : alive_) {
        const int64_t b = base(static_cast<size_t>(i), row.data());
        if (b >= 0) {
            uint8_t& byte = covMap_[offset_[i] + b + val];
            subCov_[i] -= byte;
            total += byte;
            byte = 0;
        }
        if (subCov_[i] > 0) alive_[kept++] = i;  // kept <= current position
    }
    alive_.resize(kept);
    return total;
}

int64_t TuplesPool::numCovered() const {
    int64_t open = 0;
    for (int64_t c : subCov_) open += c;
    return nTuples_ - open;
}

IntSeq TuplesPool::fullParams(size_t i) const {
    const size_t m = static_cast<size_t>(t_ - 1);
    IntSeq out(subParams_.begin() + i * m, subParams_.begin() + (i + 1) * m);
    out.push_back(p_);
    return out;
}

IntSeq TuplesPool::unpack(size_t i, int64_t k) const {
    const size_t m = static_cast<size_t>(t_ - 1);
    const int64_t* sp = subParams_.data() + i * m;
    IntSeq vals(m + 1);
    vals[m] = k % pDom_;
    k /= pDom_;
    for (size_t j = m; j-- > 0;) {
        vals[j] = k % domains_[sp[j]];
        k /= domains_[sp[j]];
    }
    return vals;
}

std::string TuplesPool::covMapText() const {
    std::string s = "@[";
    for (size_t i = 0; i < subCov_.size(); ++i) {
        if (i) s += ", ";
        s += "@[";
        for (int64_t k = offset_[i]; k < offset_[i + 1]; ++k) {
            if (k > offset_[i]) s += ", ";
            s += covMap_[k] ? '1' : '0';
        }
        s += "]";
    }
    return s + "]";
}

}  // namespace kern_pool
