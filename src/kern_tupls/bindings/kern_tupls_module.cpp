// Python module kern_tupls: the iterators iterParamTuples, iterValTuples
// and iterChunkTuples over the tuple-enumeration core.
#include "kern_tupls/kern_tupls.hpp"
#include "orvane_native/frame.hpp"

namespace nb = nanobind;
using namespace orvane::native::py;
using orvane::native::checkDomains;
using orvane::native::checkIndex;
using orvane::native::failRange;

namespace {

// Maps each position set of the mask walk through order_. With domains {2, 5, 3}, argsort on and
// strength 2, the order is 1, 2, 0 and the items are [1, 2], [1, 0], [2, 0].
class ParamTuplesWalk {
public:
    // The comma expression checks the domains before the order is built from them. An open bound
    // is passed on as an empty list, which MaskWalk replaces by the lowest or highest positions.
    ParamTuplesWalk(IntSeq domains, int64_t t, bool argsort, const IntSeq& start, const IntSeq& end)
        : order_((checkDomains(domains), domains), argsort),
          walk_(order_.size(), t,
                kern_tupls::isOpen(start) ? IntSeq{} : kern_tupls::boundPositions(start, order_, t, "startTupl"),
                kern_tupls::isOpen(end) ? IntSeq{} : kern_tupls::boundPositions(end, order_, t, "endTupl")) {}

    bool next(nb::object& out) {
        if (started_) {
            // The end tuple itself has been handed out by the time atEnd() stops the walk, so this
            // end bound is inclusive. Strength 0 gives one empty list.
            if (walk_.atEnd() || !walk_.advance()) return false;
        }
        started_ = true;
        IntSeq item;
        item.reserve(walk_.positions().size());
        for (int64_t q : walk_.positions()) item.push_back(order_.params[q]);
        out = pyList(item);
        return true;
    }

private:
    // Must stay declared before walk_, whose initialisers read it.
    kern_tupls::ParamOrder order_;
    kern_tupls::MaskWalk walk_;
    bool started_ = false;
};

// Walks the values of one fixed parameter tuple, excluding an explicit end. For two domains of
// size 2 and end [0, 1], the value tuples are (0, 0) and (1, 0).
class ValTuplesWalk {
public:
    ValTuplesWalk(IntSeq paramTupl, IntSeq domains, const IntSeq& start, const IntSeq& end)
        : paramTupl_(std::move(paramTupl)) {
        checkDomains(domains);
        IntSeq maxVals;
        for (int64_t p : paramTupl_) {
            // Guards the domains[p] read that follows.
            checkIndex(p, static_cast<int64_t>(domains.size()), "parameter");
            maxVals.push_back(domains[p] - 1);
        }
        const bool openStart = kern_tupls::isOpen(start), openEnd = kern_tupls::isOpen(end);
        if (!openStart) kern_tupls::checkValueBound(start, paramTupl_, domains, "startTupl");
        if (!openEnd) kern_tupls::checkValueBound(end, paramTupl_, domains, "endTupl");
        // Both lengths were checked above, so reading start.size() entries of each stays in
        // bounds. Equal bounds are accepted and yield nothing.
        if (!openStart && !openEnd &&
            kern_tupls::compareOdometer(start.data(), end.data(), start.size()) > 0)
            failRange("startTupl comes after endTupl");
        // reset copies the bounds, so the pointers need not outlive the constructor.
        walk_.reset(maxVals, openStart ? nullptr : start.data(), openEnd ? nullptr : end.data());
    }

    bool next(nb::object& out) {
        if (!walk_.next()) return false;
        out = pyPairList(paramTupl_.data(), walk_.current().data(), paramTupl_.size());
        return true;
    }

private:
    IntSeq paramTupl_;
    kern_tupls::ValueWalk walk_;
};

class ChunkTuplesWalk {
public:
    ChunkTuplesWalk(IntSeq domains, int64_t t, int64_t chunkSize) : walk_(std::move(domains), t, chunkSize) {}

    bool next(nb::object& out) {
        if (!walk_.next(params_, vals_)) return false;
        out = pyFrozenPairs(params_.data(), vals_.data(), params_.size());
        return true;
    }

private:
    kern_tupls::ChunkWalk walk_;
    // Buffers reused between steps; ChunkWalk clears them before it fills in a boundary.
    IntSeq params_, vals_;
};

}  // namespace

NB_MODULE(kern_tupls, m) {
    Module km(m);
    km.iterator<ParamTuplesWalk>(
        {"iterParamTuples", {"paramsDomains", "strength", "argsort", "startTupl", "endTupl"}, 2},
        [](Args& a) {
            IntSeq domains = a.toIntSeq(0);
            int64_t t = a.toInt(1);
            // Defaults to index order, while ChunkWalk sorts by domain size. Chunk boundaries
            // match this enumeration's order when argsort is true.
            bool argsort = a.toBool(2, false);
            // The default [-1] is what isOpen recognises as no bound.
            IntSeq start = a.toIntSeq(3, {-1});
            IntSeq end = a.toIntSeq(4, {-1});
            return ParamTuplesWalk(std::move(domains), t, argsort, start, end);
        });
    km.iterator<ValTuplesWalk>(
        {"iterValTuples", {"paramTupl", "paramsDomains", "startTupl", "endTupl"}, 2},
        [](Args& a) {
            IntSeq paramTupl = a.toIntSeq(0);
            IntSeq domains = a.toIntSeq(1);
            IntSeq start = a.toIntSeq(2, {-1});
            IntSeq end = a.toIntSeq(3, {-1});
            return ValTuplesWalk(std::move(paramTupl), std::move(domains), start, end);
        });
    km.iterator<ChunkTuplesWalk>(
        {"iterChunkTuples", {"paramsDomains", "strength", "chunkSize"}, 3},
        [](Args& a) {
            IntSeq domains = a.toIntSeq(0);
            int64_t t = a.toInt(1);
            int64_t chunkSize = a.toInt(2);
            return ChunkTuplesWalk(std::move(domains), t, chunkSize);
        });
}
