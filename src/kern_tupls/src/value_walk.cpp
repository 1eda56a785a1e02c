/*
 * Sets up and finishes the odometer whose stepping is inline in the header, and orders and checks
 * value bounds. reset must run before next() can yield anything.
 */
#include "kern_tupls/value_walk.hpp"

#include <string>

#include "orvane_native/errors.hpp"

namespace kern_tupls {

void ValueWalk::reset(const std::vector<int64_t>& maxVals, const int64_t* start, const int64_t* end) {
    const size_t m = maxVals.size();
    max_ = maxVals;
    curr_.assign(m, 0);
    if (start) curr_.assign(start, start + m);
    returnEnd_ = end == nullptr;
    // Without an explicit end the maxima serve as the stop mark, and returnEnd_ has them handed
    // out once.
    end_ = returnEnd_ ? max_ : std::vector<int64_t>(end, end + m);
    pending_ = false;
    phase_ = Phase::Loop;
}

bool ValueWalk::nextAtEnd() {
    // Moving to Done first makes later calls return false.
    if (phase_ == Phase::EndItem) {
        phase_ = Phase::Done;
        curr_ = end_;
        return true;
    }
    return false;
}

int compareOdometer(const int64_t* a, const int64_t* b, size_t m) {
    // Runs from the last position down, so (2, 0) comes before (0, 1).
    for (size_t i = m; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void checkValueBound(const std::vector<int64_t>& vals, const std::vector<int64_t>& params,
                     const std::vector<int64_t>& domains, const char* what) {
    // Equal lengths make params[i] valid below; the parameters themselves must already be valid
    // indexes into domains.
    orvane::native::checkLength(vals.size(), params.size(), what);
    for (size_t i = 0; i < vals.size(); ++i)
        orvane::native::checkValue(params[i], vals[i], domains[params[i]], false);
}

}  // namespace kern_tupls
