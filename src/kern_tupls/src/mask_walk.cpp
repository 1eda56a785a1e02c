/*
 * Turns parameter bounds into position sets, compares them and steps from one set to the next. The
 * steps and comparisons rely on ascending positions, which boundPositions produces by sorting and
 * advance() preserves.
 */
#include "kern_tupls/mask_walk.hpp"

#include <algorithm>
#include <string>

#include "orvane_native/errors.hpp"

namespace kern_tupls {

using orvane::native::failRange;

IntSeq boundPositions(const IntSeq& bound, const ParamOrder& order, int64_t t, const char* what) {
    const int64_t n = order.size();
    if (static_cast<int64_t>(bound.size()) != t)
        failRange(std::string(what) + " holds " + std::to_string(bound.size()) +
                  " parameters, expected " + std::to_string(t));
    IntSeq pos;
    pos.reserve(bound.size());
    for (int64_t q : bound) {
        orvane::native::checkIndex(q, n, "parameter");
        pos.push_back(order.posOf[q]);
    }
    // Sorting also brings repeated parameters together, where adjacent_find sees them.
    std::sort(pos.begin(), pos.end());
    if (std::adjacent_find(pos.begin(), pos.end()) != pos.end())
        failRange(std::string(what) + " repeats a parameter");
    return pos;
}

// The highest differing position decides, so {1, 2} comes before {0, 3}. Both sets must have the
// same length.
int compareColex(const IntSeq& a, const IntSeq& b) {
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

static IntSeq lowest(int64_t t, int64_t offset) {
    IntSeq p(static_cast<size_t>(t));
    for (int64_t i = 0; i < t; ++i) p[i] = offset + i;
    return p;
}

MaskWalk::MaskWalk(int64_t n, int64_t t, IntSeq startPos, IntSeq endPos) : n_(n) {
    orvane::native::checkClosed(t, 0, n, "strength");
    curr_ = startPos.empty() && t > 0 ? lowest(t, 0) : std::move(startPos);
    // For n = 5 and t = 2 the open bounds are {0, 1} and {3, 4}.
    end_ = endPos.empty() && t > 0 ? lowest(t, n - t) : std::move(endPos);
    if (compareColex(curr_, end_) > 0) failRange("start bound comes after end bound");
}

bool MaskWalk::advance() {
    const size_t t = curr_.size();
    for (size_t i = 0; i < t; ++i) {
        // The next set position, or n_ for the last one, blocks the move. From {1, 2, 4} with n_ =
        // 6, position 1 is blocked, 2 moves to 3, and the rest is packed: {0, 3, 4}.
        const int64_t limit = i + 1 < t ? curr_[i + 1] : n_;
        if (curr_[i] + 1 < limit) {
            ++curr_[i];
            for (size_t j = 0; j < i; ++j) curr_[j] = static_cast<int64_t>(j);
            return true;
        }
    }
    return false;
}

}  // namespace kern_tupls
