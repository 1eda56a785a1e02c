// Lexicographic order of k-combinations: k increasing positions below m.
// The successor moves up the last position that still can and packs the
// ones after it right behind it.
#pragma once

#include <vector>

namespace kern_tupls {

// Steps c (increasing, every entry below m, c.size() <= m) to its
// successor; false, leaving c as it is, after the last combination.
template <class Index>
bool nextLexCombination(std::vector<Index>& c, Index m) {
    const Index k = static_cast<Index>(c.size());
    for (Index i = k; i-- > 0;) {
        if (c[i] < m - k + i) {
            ++c[i];
            for (Index j = i + 1; j < k; ++j) c[j] = c[j - 1] + 1;
            return true;
        }
    }
    return false;
}

}  // namespace kern_tupls
