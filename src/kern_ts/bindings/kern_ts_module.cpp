// Python module kern_ts: the native test suite (handle "TestSuite") with
// its uncovered-tuple and candidate-test iterators.
#include "kern_ts/kern_ts.hpp"
#include "orvane_native/frame.hpp"
#include "orvane_native/output.hpp"

namespace nb = nanobind;
using namespace orvane::native::py;
using kern_ts::TestSuite;

// The specialization has to stand before the functions below, since a template must be specialized
// before its first use would instantiate the general form.
template <>
struct orvane::native::py::HandleKind<TestSuite> {
    static constexpr const char* capsule = "orvane.kern_ts.TestSuite";
    static constexpr const char* typeText = "TestSuite";
};

namespace {

// Builds the triple (parameters, pairs, index). Parameters {0, 2} with values {1, 0} that no test
// covers give the pairs (0, 1) and (2, 0) and index -1.
nb::object uncovItem(const kern_ts::UncovWalkBase& w) {
    const size_t m = w.params().size();
    return nb::make_tuple(pyFrozenInts(w.params().data(), m),
                          pyFrozenPairs(w.params().data(), w.values().data(), m), pyInt(w.index()));
}

// Turns a walk into a Python iterator: each step advances the core and then packs its current
// item. The core type is a template parameter because next() is not part of UncovWalkBase. A
// window-covered item is counted only on the following step, so a consumer that stops early leaves
// its last such item uncounted.
template <class Core>
class UncovIter {
public:
    explicit UncovIter(Core core) : core_(std::move(core)) {}
    bool next(nb::object& out) {
        if (!core_.next()) return false;
        out = uncovItem(core_);
        return true;
    }

private:
    Core core_;
};

using EagerIter = UncovIter<kern_ts::UncovWalk>;
using LazyIter = UncovIter<kern_ts::UncovWalkLazy>;

// Yields (index, row, covers) for each test that can still take the tuple; covers tells whether
// the row already holds all its pairs.
class CandidateIter {
public:
    explicit CandidateIter(kern_ts::CandidateWalk core) : core_(std::move(core)) {}
    bool next(nb::object& out) {
        if (!core_.next()) return false;
        out = nb::make_tuple(pyInt(core_.index()), pyList(core_.row()), pyBool(core_.covers()));
        return true;
    }

private:
    kern_ts::CandidateWalk core_;
};

// Default for both bounds of iterUncovTuplesLazy: -1 marks the parameter part and the value part
// as open.
const SeqPair kOpenBound{{-1}, {-1}};

// Apart from newTestSuite, these functions take the suite handle as argument 0, so their own
// arguments start at position 1.
void defineSuiteFunctions(Module& km) {
    km.function({"newTestSuite", {"paramsDomains", "isWindowActive"}, 1}, [](Args& a) {
        IntSeq domains = a.toIntSeq(0);
        bool active = a.toBool(1, false);
        return makeHandle(std::make_shared<TestSuite>(std::move(domains), active));
    });
    km.function({"addTestCase", {"this", "testCase"}, 2}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        ts->addTestCase(a.toIntSeq(1));
        return nb::none();
    });
    // Fills a free cell of an existing test. A cell that already has a value is left as it is, and
    // Python gets None in both cases.
    km.function({"fixParam", {"this", "p", "v", "indx"}, 4}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        int64_t p = a.toInt(1), v = a.toInt(2), indx = a.toInt(3);
        ts->fixParam(p, v, indx);
        return nb::none();
    });
    km.function({"replaceTests", {"this", "tests", "startIndex"}, 3}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        IntSeqSeq tests = a.toIntSeqSeq(1);
        ts->replaceTests(tests, a.toInt(2));
        return nb::none();
    });
    // Returns (covered, k), where k is the covering test or -1. An empty tuple is refused as a
    // range error.
    km.function({"isCovered", {"this", "tupl"}, 2}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        auto [covered, k] = ts->isCoveredChecked(a.toPairSeq(1));
        return nb::object(nb::make_tuple(pyBool(covered), pyInt(k)));
    });
}

// The window decides which tests count as fixed. With an active window and index 3, tests 0 to 2
// are fixed; shrinkWindow moves the index to 4 and fixes test 3 too. After deactivateWindow each
// test counts as fixed, whatever the index.
void defineWindowAndReads(Module& km) {
    km.function({"shrinkWindow", {"this"}, 1}, [](Args& a) {
        a.toHandle<TestSuite>(0)->shrinkWindow();
        return nb::none();
    });
    km.function({"setWindowStart", {"this", "windowStart"}, 2}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        ts->setWindowStart(a.toInt(1));
        return nb::none();
    });
    km.function({"deactivateWindow", {"this"}, 1}, [](Args& a) {
        a.toHandle<TestSuite>(0)->deactivateWindow();
        return nb::none();
    });
    km.function({"getTestSuite", {"this", "start"}, 1}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        return pyListOfLists(ts->getTestSuite(a.toInt(1, 0)));
    });
    // Reading resets the counter, so a second call right away returns 0. Callers that need a
    // running total must add up the results.
    km.function({"getNumCovered", {"this"}, 1},
                [](Args& a) { return pyInt(a.toHandle<TestSuite>(0)->takeNumCovered()); });
    km.function({"testSuiteSize", {"this"}, 1},
                [](Args& a) { return pyInt(a.toHandle<TestSuite>(0)->size()); });
    km.function({"showTestSuite", {"this"}, 1}, [](Args& a) {
        auto [domains, rows] = a.toHandle<TestSuite>(0)->show();
        orvane::native::printLine(domains);
        orvane::native::printLine(rows);
        return nb::none();
    });
    km.function({"get", {"this", "indx"}, 2}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        return pyList(ts->get(a.toInt(1)));
    });
}

// Each walk receives its own shared_ptr to the suite, so an iterator remains usable after the
// script has dropped its handle. The walks read the live suite, so changes made between two steps
// affect what comes next.
void defineIterators(Module& km) {
    km.iterator<EagerIter>({"iterUncovTuples", {"this", "params", "strength"}, 3}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        IntSeq params = a.toIntSeq(1);
        int64_t t = a.toInt(2);
        return EagerIter(kern_ts::UncovWalk(std::move(ts), std::move(params), t));
    });
    // Only the handle and the strength are required. Without bounds both ends are open and the
    // walk is not restricted.
    km.iterator<LazyIter>(
        {"iterUncovTuplesLazy", {"this", "strength", "argsort", "startTupl", "endTupl"}, 2},
        [](Args& a) {
            auto ts = a.toHandle<TestSuite>(0);
            int64_t t = a.toInt(1);
            bool argsort = a.toBool(2, false);
            SeqPair start = a.toSeqPair(3, kOpenBound);
            SeqPair end = a.toSeqPair(4, kOpenBound);
            return LazyIter(kern_ts::UncovWalkLazy(std::move(ts), t, argsort, start, end));
        });
    km.iterator<CandidateIter>({"iterCandidateTests", {"this", "tupl"}, 2}, [](Args& a) {
        auto ts = a.toHandle<TestSuite>(0);
        PairSeq tupl = a.toPairSeq(1);
        return CandidateIter(kern_ts::CandidateWalk(std::move(ts), tupl));
    });
}

}  // namespace

NB_MODULE(kern_ts, m) {
    // Functions in table order, then the iterator types, then (when km goes
    // out of scope) the error classes.
    Module km(m);
    defineSuiteFunctions(km);
    defineWindowAndReads(km);
    defineIterators(km);
}
