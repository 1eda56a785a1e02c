/*
 * Builds the position-to-parameter order and its inverse, which bounds use to translate parameters
 * into positions.
 */
#include "kern_tupls/param_order.hpp"

#include <algorithm>
#include <numeric>

namespace kern_tupls {

std::vector<int64_t> argsortFunc(const std::vector<int64_t>& a) {
    std::vector<int64_t> idx(a.size());
    std::iota(idx.begin(), idx.end(), 0);
    // The strict comparison leaves equal sizes in index order: {2, 5, 5} gives {1, 2, 0}.
    std::stable_sort(idx.begin(), idx.end(), [&](int64_t x, int64_t y) { return a[x] > a[y]; });
    return idx;
}

void setSeq(std::vector<uint8_t>& a, int64_t s, int64_t e, bool val) {
    // Clamps the range to the array at both ends.
    for (int64_t i = std::max<int64_t>(s, 0); i < e && i < static_cast<int64_t>(a.size()); ++i)
        a[i] = val;
}

ParamOrder::ParamOrder(const std::vector<int64_t>& domains, bool bySizeDesc) {
    if (bySizeDesc) {
        params = argsortFunc(domains);
    } else {
        params.resize(domains.size());
        std::iota(params.begin(), params.end(), 0);
    }
    posOf.assign(domains.size(), 0);
    // Inverts params: {1, 2, 0} gives posOf {2, 0, 1}.
    for (size_t i = 0; i < params.size(); ++i) posOf[params[i]] = static_cast<int64_t>(i);
}

}  // namespace kern_tupls
