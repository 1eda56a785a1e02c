/*
 * Steps through the value tuples of a test suite that still need a decision, and through the tests
 * that could hold a given tuple. The tuple walks run a value odometer inside a loop over parameter
 * tuples: next() picks a parameter tuple, beginValues restarts the odometer on it, and
 * nextInValues turns it until there is something to hand out. An item has indx_ -1 when it is
 * uncovered, else the index of the unfixed test covering it. Such a covered item is counted by
 * settlePending at the start of the following next().
 */
#include "kern_ts/uncov_walk.hpp"

#include <algorithm>

#include "orvane_native/errors.hpp"

namespace kern_ts {

namespace nat = orvane::native;

// ---- shared decision ----------------------------------------------------

void UncovWalkBase::settlePending() {
    // The flag is cleared along with the count, so one item adds at most 1 however often this
    // runs.
    if (pending_) {
        suite_->addCovered(1);
        pending_ = false;
    }
}

void UncovWalkBase::beginValues(const int64_t* start, const int64_t* end) {
    maxVals_.resize(pt_.size());
    // The odometer wants the largest value of each position: domains 3 and 2 give maxima 2 and 1.
    for (size_t i = 0; i < pt_.size(); ++i) maxVals_[i] = suite_->domains()[pt_[i]] - 1;
    vw_.reset(maxVals_, start, end);
}

bool UncovWalkBase::nextInValues() {
    TestSuite& s = *suite_;
    const int64_t* ps = pt_.data();
    const size_t m = pt_.size();
    // The suite may have changed since the last item: look the parameter
    // tuple's lists up again.
    const bool probed = m <= TestSuite::kProbeMax;
    if (probed) s.prepare(ps, m, probe_);
    while (vw_.next()) {
        ticker_.tick();
        const int64_t* vs = vw_.current().data();
        auto [covered, k] = probed ? s.isCovered(probe_, vs) : s.isCovered(ps, vs, m);
        if (!covered) {
            indx_ = -1;
            return true;
        }
        // A tuple held by a fixed test is counted at once and not handed out.
        if (s.isFixed(k)) {
            s.addCovered(1);
            continue;
        }
        indx_ = k;
        pending_ = true;
        return true;
    }
    return false;
}

// ---- lexicographic walk over a parameter list ---------------------------

UncovWalk::UncovWalk(std::shared_ptr<TestSuite> suite, IntSeq params, int64_t strength)
    : UncovWalkBase(std::move(suite)), params_(std::move(params)), t_(strength) {
    const int64_t m = static_cast<int64_t>(params_.size());
    std::vector<uint8_t> seen(static_cast<size_t>(suite_->numParams()), 0);
    for (int64_t p : params_) {
        // Has to come before p is used as an index into seen.
        suite_->checkParam(p);
        if (seen[p]) nat::failRange("params repeats parameter " + std::to_string(p));
        seen[p] = 1;
    }
    nat::checkClosed(t_, 0, m, "strength");
}

bool UncovWalk::next() {
    // Comes before the done_ test and the search, so the call that finds the end still counts the
    // last item.
    settlePending();
    if (done_) return false;
    for (;;) {
        if (!started_) {
            started_ = true;
            if (t_ == 0) break;
            c_.resize(static_cast<size_t>(t_));
            for (int64_t i = 0; i < t_; ++i) c_[i] = i;
        } else if (nextInValues()) {
            return true;
        } else if (!kern_tupls::nextLexCombination(c_, static_cast<int64_t>(params_.size()))) {
            break;
        }
        pt_.resize(c_.size());
        // c_ holds positions in params_, not parameters: with params_ {4, 1, 7} and strength 2 the
        // tuples are {4, 1}, {4, 7}, {1, 7}.
        for (size_t i = 0; i < c_.size(); ++i) pt_[i] = params_[c_[i]];
        beginValues(nullptr, nullptr);
    }
    done_ = true;
    return false;
}

// ---- bounded walk in bitmask combination order --------------------------

UncovWalkLazy::Bound UncovWalkLazy::makeBound(const SeqPair& b, const char* what) const {
    Bound out;
    // With an open parameter part the value part is not looked at, so values given alone have no
    // effect.
    if (kern_tupls::isOpen(b.first)) return out;
    out.open = false;
    out.params = b.first;
    out.positions = kern_tupls::boundPositions(b.first, order_, t_, what);
    if (!kern_tupls::isOpen(b.second)) {
        out.valsOpen = false;
        out.vals = b.second;
        kern_tupls::checkValueBound(out.vals, out.params, suite_->domains(), what);
    }
    return out;
}

UncovWalkLazy::UncovWalkLazy(std::shared_ptr<TestSuite> suite, int64_t strength, bool argsort,
                             const SeqPair& startTupl, const SeqPair& endTupl)
    : UncovWalkBase(std::move(suite)), t_(strength), order_(suite_->domains(), argsort) {
    // Strength 0 is refused here, so a given bound has at least one position and an empty list can
    // tell MaskWalk that the side is open.
    nat::checkClosed(t_, 1, order_.size(), "strength");
    start_ = makeBound(startTupl, "startTupl");
    end_ = makeBound(endTupl, "endTupl");
    mask_ = std::make_unique<kern_tupls::MaskWalk>(order_.size(), t_, start_.positions, end_.positions);
    // MaskWalk compares parameter positions only. When both bounds name the same parameters, their
    // values must be compared here, in the end bound's parameter order. Equal bounds pass and give
    // an empty walk.
    if (!start_.open && !end_.open && start_.positions == end_.positions && !start_.valsOpen &&
        !end_.valsOpen) {
        pt_ = end_.params;
        IntSeq s = aligned(start_), e = aligned(end_);
        if (kern_tupls::compareOdometer(s.data(), e.data(), s.size()) > 0)
            nat::failRange("startTupl comes after endTupl");
    }
}

// Reorders the bound's values to follow pt_, which must hold the same parameters: pt_ {5, 2} with
// params {2, 5} and vals {1, 3} gives {3, 1}.
IntSeq UncovWalkLazy::aligned(const Bound& b) const {
    IntSeq out(pt_.size());
    for (size_t i = 0; i < pt_.size(); ++i)
        for (size_t j = 0; j < b.params.size(); ++j)
            if (b.params[j] == pt_[i]) out[i] = b.vals[j];
    return out;
}

void UncovWalkLazy::beginParamTuple() {
    const IntSeq& pos = mask_->positions();
    const bool atStart = !start_.open && pos == start_.positions;
    const bool atEnd = !end_.open && pos == end_.positions;
    // At a bound the caller's own parameter order is kept, as it decides which value changes
    // fastest. If both bounds meet here, the end's order wins and aligned() adapts the start
    // values.
    if (atEnd) {
        pt_ = end_.params;
    } else if (atStart) {
        pt_ = start_.params;
    } else {
        pt_.resize(pos.size());
        for (size_t i = 0; i < pos.size(); ++i) pt_[i] = order_.params[pos[i]];
    }
    const bool useStart = atStart && !start_.valsOpen, useEnd = atEnd && !end_.valsOpen;
    if (useStart) startT_ = aligned(start_);
    if (useEnd) endT_ = aligned(end_);
    beginValues(useStart ? startT_.data() : nullptr, useEnd ? endT_.data() : nullptr);
}

bool UncovWalkLazy::next() {
    settlePending();
    if (done_) return false;
    for (;;) {
        // The mask already stands on its first tuple, so the first pass must not advance it.
        // Later, atEnd() is asked first because advance() does not look at the end bound.
        if (!started_) {
            started_ = true;
        } else if (nextInValues()) {
            return true;
        } else if (mask_->atEnd() || !mask_->advance()) {
            break;
        }
        beginParamTuple();
    }
    done_ = true;
    return false;
}

// ---- candidate tests ----------------------------------------------------

CandidateWalk::CandidateWalk(std::shared_ptr<TestSuite> suite, const PairSeq& tupl)
    : suite_(std::move(suite)) {
    for (const auto& [p, v] : tupl) {
        suite_->checkPair(p, v);
        ps_.push_back(p);
        vs_.push_back(v);
    }
}

bool CandidateWalk::next() {
    // Fixed on the first step, so tests appended during the walk are not visited.
    if (limit_ < 0) limit_ = suite_->size();
    // Tests replaced away since the first step are not visited.
    while (++i_ < std::min(limit_, suite_->size())) {
        const int64_t* r = suite_->row(i_);
        bool skip = false;
        covers_ = true;
        for (size_t j = 0; j < ps_.size() && !skip; ++j) {
            const int64_t x = r[ps_[j]];
            // An unset entry leaves the test a candidate that does not yet cover the tuple; a
            // different value rules it out. For pairs (0, 2) and (3, 1), a row with 2 and -1 there
            // is returned with covers_ false.
            if (x == -1)
                covers_ = false;
            else if (x != vs_[j])
                skip = true;
        }
        if (!skip) return true;
    }
    // A limit of 0 is not retaken on a later call, so the walk stays finished even if the suite
    // grows.
    i_ = limit_ = 0;
    return false;
}

IntSeq CandidateWalk::row() const {
    const int64_t* r = suite_->row(i_);
    return IntSeq(r, r + suite_->numParams());
}

}  // namespace kern_ts
