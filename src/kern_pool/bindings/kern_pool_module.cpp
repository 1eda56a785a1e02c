// Python module kern_pool: the IPOG coverage map (handle "TuplesPool").
#include "kern_pool/tuples_pool.hpp"
#include "orvane_native/frame.hpp"
#include "orvane_native/output.hpp"

namespace nb = nanobind;
using namespace orvane::native::py;
using kern_pool::TuplesPool;

template <>
struct orvane::native::py::HandleKind<TuplesPool> {
    static constexpr const char* capsule = "orvane.kern_pool.TuplesPool";
    static constexpr const char* typeText = "TuplesPool";
};

namespace {

// Uncovered tuples of the live map: sub-tuple i is entered when its
// uncovered count is above 0 at that moment; each byte is read when reached.
class TuplesIter {
public:
    explicit TuplesIter(std::shared_ptr<TuplesPool> pool) : pool_(std::move(pool)) {}

    // Resumes at sub-tuple i_ and packed index k_, so the position survives between calls even
    // when tuples are removed meanwhile. After the last sub-tuple i_ stays at the end, and later
    // calls return false again.
    bool next(nb::object& out) {
        const TuplesPool& pool = *pool_;
        while (i_ < pool.numSubTuples()) {
            if (!entered_) {
                if (pool.subCov(i_) <= 0) {
                    ++i_;
                    continue;
                }
                // The count is not tested again once a sub-tuple is entered. If it is emptied
                // midway, nextUncovered returns span_.len and the loop moves on.
                entered_ = true;
                k_ = 0;
                // The span depends only on the layout fixed at construction, so this copy stays
                // valid while bytes are cleared.
                span_ = pool.span(i_);
            }
            const int64_t k = pool.nextUncovered(span_, k_);
            if (k < span_.len) {
                // Steps past the tuple being returned. Iterating clears no byte, so without this
                // the same tuple would come back forever.
                k_ = k + 1;
                out = nb::make_tuple(pyList(pool.fullParams(i_)), pyList(pool.unpack(i_, k)));
                return true;
            }
            ++i_;
            entered_ = false;
        }
        return false;
    }

private:
    // Shared ownership keeps the map alive for as long as the iterator exists.
    std::shared_ptr<TuplesPool> pool_;
    size_t i_ = 0;
    int64_t k_ = 0;
    TuplesPool::SubSpan span_{};
    bool entered_ = false;
};

}  // namespace

NB_MODULE(kern_pool, m) {
    Module km(m);
    km.function({"newTuplesPool", {"paramsDomains", "strength", "prevParams", "p"}, 4}, [](Args& a) {
        IntSeq domains = a.toIntSeq(0);
        int64_t t = a.toInt(1);
        IntSeq prev = a.toIntSeq(2);
        int64_t p = a.toInt(3);
        return makeHandle(std::make_shared<TuplesPool>(std::move(domains), t, std::move(prev), p));
    });
    // Returns one count per candidate, in the order of pvs, and not a chosen value: pvs [2, 0]
    // gives [count for 2, count for 0]. Picking the maximum and breaking ties is left to the
    // caller.
    km.function({"selectBestValue", {"this", "testCase", "pvs"}, 3}, [](Args& a) {
        auto pool = a.toHandle<TuplesPool>(0);
        IntSeq row = a.toIntSeq(1);
        return pyList(pool->selectBestValue(row, a.toIntSeq(2)));
    });
    km.function({"numCovered", {"this"}, 1},
                [](Args& a) { return pyInt(a.toHandle<TuplesPool>(0)->numCovered()); });
    km.function({"numTuples", {"this"}, 1},
                [](Args& a) { return pyInt(a.toHandle<TuplesPool>(0)->numTuples()); });
    km.function({"isEmpty", {"this"}, 1},
                [](Args& a) { return pyBool(a.toHandle<TuplesPool>(0)->isEmpty()); });
    // Returns how many tuples were newly covered, so repeating the same call yields 0.
    // checkCoverage gives the same number beforehand without changing the map.
    km.function({"removeTuples", {"this", "testCase", "val"}, 3}, [](Args& a) {
        auto pool = a.toHandle<TuplesPool>(0);
        IntSeq row = a.toIntSeq(1);
        return pyInt(pool->removeTuples(row, a.toInt(2)));
    });
    km.function({"checkCoverage", {"this", "testCase", "val"}, 3}, [](Args& a) {
        auto pool = a.toHandle<TuplesPool>(0);
        IntSeq row = a.toIntSeq(1);
        return pyInt(pool->checkCoverage(row, a.toInt(2)));
    });
    km.function({"printCovMap", {"this"}, 1}, [](Args& a) {
        orvane::native::printLine(a.toHandle<TuplesPool>(0)->covMapText());
        return nb::none();
    });
    km.iterator<TuplesIter>({"iterTuples", {"this"}, 1},
                            [](Args& a) { return TuplesIter(a.toHandle<TuplesPool>(0)); });
}
