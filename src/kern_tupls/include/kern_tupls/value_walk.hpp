// The value-tuple odometer of one parameter tuple: from the start (or all
// zeros) while the counter differs from the end, the first position
// changing fastest; the natural end (all maxima) is visited, an explicit
// end is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kern_tupls {

class ValueWalk {
public:
    ValueWalk() = default;
    // maxVals[i] = domain size - 1; start/end null for open bounds.
    void reset(const std::vector<int64_t>& maxVals, const int64_t* start, const int64_t* end);
    // Moves to the next value tuple; false at the end.  current() is valid
    // after a true result.  Inline: it is the step of the innermost loops.
    bool next() {
        if (pending_) {
            step();
            pending_ = false;
        }
        if (phase_ == Phase::Loop) {
            if (!atEnd()) {
                pending_ = true;
                return true;
            }
            phase_ = returnEnd_ ? Phase::EndItem : Phase::Done;
        }
        return nextAtEnd();
    }
    const std::vector<int64_t>& current() const { return curr_; }

private:
    bool atEnd() const {
        for (size_t i = 0, m = curr_.size(); i < m; ++i)
            if (curr_[i] != end_[i]) return false;
        return true;
    }
    void step() {
        for (size_t i = 0, m = curr_.size(); i < m; ++i) {
            if (curr_[i] != max_[i]) {
                ++curr_[i];
                return;
            }
            curr_[i] = 0;
        }
    }
    bool nextAtEnd();
    std::vector<int64_t> curr_, end_, max_;
    bool returnEnd_ = false, pending_ = false;
    enum class Phase { Loop, EndItem, Done } phase_ = Phase::Done;
};

// -1, 0, 1 as value tuple a comes before, equals, comes after b in odometer
// order (the last position is the most significant).
int compareOdometer(const int64_t* a, const int64_t* b, size_t m);

// Validates an explicit value bound: length m and every value inside the
// domain of its parameter.
void checkValueBound(const std::vector<int64_t>& vals, const std::vector<int64_t>& params,
                     const std::vector<int64_t>& domains, const char* what);

}  // namespace kern_tupls
