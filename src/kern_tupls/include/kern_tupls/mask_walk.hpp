// The parameter-tuple walk in bitmask combination order: t set positions
// over n; the successor moves the lowest set position whose upper neighbour
// is clear up by one and packs the set positions below it to the bottom
// (colexicographic order of position sets).  The set positions are kept as
// an ascending list, so a step costs O(t).
#pragma once

#include <cstdint>
#include <vector>

#include "kern_tupls/param_order.hpp"

namespace kern_tupls {

using IntSeq = std::vector<int64_t>;

// A bound is open when it is the one-element list [-1].
inline bool isOpen(const IntSeq& b) { return b.size() == 1 && b[0] == -1; }

// Ascending positions (in `order`) of a parameter-tuple bound; validates
// exactly t distinct parameters of the order.  `what` names the bound.
IntSeq boundPositions(const IntSeq& bound, const ParamOrder& order, int64_t t, const char* what);

// -1, 0, 1 as position set a comes before, equals, comes after b.
int compareColex(const IntSeq& a, const IntSeq& b);

class MaskWalk {
public:
    // Empty start/end mean the lowest / highest t positions.  Raises a range
    // error when t is outside [0, n] or the start comes after the end.
    MaskWalk(int64_t n, int64_t t, IntSeq startPos, IntSeq endPos);

    const IntSeq& positions() const { return curr_; }
    bool atEnd() const { return curr_ == end_; }
    // Moves to the successor; false when there is none.
    bool advance();

private:
    int64_t n_;
    IntSeq curr_, end_;
};

}  // namespace kern_tupls
