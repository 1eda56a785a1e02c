/*
 * Adds up the sizes of whole parameter tuples without visiting their values, until one would take
 * the sum above chunkSize_. The boundary inside that tuple is then computed directly by repeated
 * division.
 */
#include "kern_tupls/chunk_walk.hpp"

#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"

namespace kern_tupls {

ChunkWalk::ChunkWalk(std::vector<int64_t> domains, int64_t t, int64_t chunkSize)
    : domains_((orvane::native::checkDomains(domains), std::move(domains))),
      order_(domains_, true),
      walk_(static_cast<int64_t>(domains_.size()), t, {}, {}),
      chunkSize_(chunkSize) {}

bool ChunkWalk::next(std::vector<int64_t>& params, std::vector<int64_t>& vals) {
    using I128 = __int128;
    while (!done_) {
        ticker_.tick();
        if (started_ && !walk_.advance()) {
            done_ = true;
            break;
        }
        started_ = true;
        const IntSeq& pos = walk_.positions();
        uint64_t size = 1;
        // A saturated product still exceeds every int64_t chunkSize_, so the comparison below
        // holds.
        for (int64_t q : pos) size = orvane::native::satMul(size, domains_[order_.params[q]]);
        // Set before returning, as the last parameter tuple may still contain a boundary.
        if (walk_.atEnd()) done_ = true;
        if (static_cast<I128>(numTupls_) + size <= static_cast<I128>(chunkSize_)) {
            numTupls_ += size;
            continue;
        }
        // The boundary is the value tuple at odometer index r of this
        // parameter tuple: the one that brings the count above chunkSize.
        I128 r = static_cast<I128>(chunkSize_) - static_cast<I128>(numTupls_);
        // Negative only for a negative chunkSize_.
        if (r < 0) r = 0;
        params.clear();
        vals.clear();
        for (int64_t q : pos) {
            const int64_t p = order_.params[q];
            params.push_back(p);
            // The first position is least significant: r = 5 with domains 3 and 2 gives values 2
            // and 1.
            vals.push_back(static_cast<int64_t>(r % domains_[p]));
            r /= domains_[p];
        }
        numTupls_ = 0;
        return true;
    }
    return false;
}

}  // namespace kern_tupls
