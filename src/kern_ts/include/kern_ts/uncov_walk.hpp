// Lazy walks over the value tuples not covered by the fixed tests of a
// TestSuite.  Every decision reads the suite at that moment:
//   covered by a fixed test      -> counted in numCovered, not handed out
//   covered by a window test k   -> handed out with index k; counted when
//                                   the consumer asks for the next item
//   not covered                  -> handed out with index -1
// After next() returns true, params()/values()/index() describe the item
// (values()[i] belongs to params()[i]).
#pragma once

#include <memory>

#include "kern_ts/test_suite.hpp"
#include "kern_tupls/kern_tupls.hpp"
#include "orvane_native/errors.hpp"

namespace kern_ts {

using SeqPair = std::pair<IntSeq, IntSeq>;

class UncovWalkBase {
public:
    const IntSeq& params() const { return pt_; }
    const IntSeq& values() const { return vw_.current(); }
    int64_t index() const { return indx_; }

protected:
    explicit UncovWalkBase(std::shared_ptr<TestSuite> suite) : suite_(std::move(suite)) {}
    // Settles the count of a window-covered item handed out last.
    void settlePending();
    // Starts the value walk of parameter tuple pt_ between start and end
    // (null = open), both in pt_ order.
    void beginValues(const int64_t* start, const int64_t* end);
    // Runs the value walk to the next item to hand out; false when the
    // parameter tuple is exhausted.
    bool nextInValues();

    std::shared_ptr<TestSuite> suite_;
    IntSeq pt_, maxVals_;
    kern_tupls::ValueWalk vw_;
    TestSuite::Probe probe_;
    int64_t indx_ = -1;
    bool pending_ = false;
    orvane::native::InterruptTicker ticker_;
};

// All strength-subsets of `params` (positions in lexicographic order).
class UncovWalk : public UncovWalkBase {
public:
    UncovWalk(std::shared_ptr<TestSuite> suite, IntSeq params, int64_t strength);
    bool next();

private:
    IntSeq params_, c_;
    int64_t t_;
    bool started_ = false, done_ = false;
};

// The parameter tuples of bitmask combination order (index order or by
// descending domain size) from the start bound through the end bound.
// A bound is (parameters, values); [-1] marks an open part.  In a bound's
// parameter tuple the values run in that bound's parameter order; when both
// bounds name one parameter tuple the end's order is used and the start's
// values are aligned to it; an open bound takes the explicit bound's order.
class UncovWalkLazy : public UncovWalkBase {
public:
    UncovWalkLazy(std::shared_ptr<TestSuite> suite, int64_t strength, bool argsort,
                  const SeqPair& startTupl, const SeqPair& endTupl);
    bool next();

private:
    struct Bound {
        bool open = true;       // parameter part [-1]
        bool valsOpen = true;   // value part [-1]
        IntSeq params, vals, positions;
    };
    Bound makeBound(const SeqPair& b, const char* what) const;
    void beginParamTuple();
    IntSeq aligned(const Bound& b) const;  // b.vals in pt_ order

    int64_t t_;
    kern_tupls::ParamOrder order_;
    Bound start_, end_;
    std::unique_ptr<kern_tupls::MaskWalk> mask_;
    IntSeq startT_, endT_;
    bool started_ = false, done_ = false;
};

// Tests into which a tuple can still be placed: every test present at the
// first step whose row holds no other value at one of the tuple's
// parameters; covers() is true when the row holds every pair.
class CandidateWalk {
public:
    CandidateWalk(std::shared_ptr<TestSuite> suite, const PairSeq& tupl);
    bool next();
    int64_t index() const { return i_; }
    IntSeq row() const;
    bool covers() const { return covers_; }

private:
    std::shared_ptr<TestSuite> suite_;
    IntSeq ps_, vs_;
    int64_t i_ = -1, limit_ = -1;
    bool covers_ = false;
};

}  // namespace kern_ts
