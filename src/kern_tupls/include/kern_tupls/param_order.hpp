// Parameter orders of the tuple enumerations: index order, or by domain
// size, largest first, ties in ascending index order (stable).
#pragma once

#include <cstdint>
#include <vector>

namespace kern_tupls {

// Indexes 0..len(a)-1 ordered by a[index] descending; stable.
std::vector<int64_t> argsortFunc(const std::vector<int64_t>& a);

// Sets positions s to e-1 of a to val; nothing when s >= e.
void setSeq(std::vector<uint8_t>& a, int64_t s, int64_t e, bool val);

struct ParamOrder {
    std::vector<int64_t> params;  // position -> parameter
    std::vector<int64_t> posOf;   // parameter -> position

    ParamOrder(const std::vector<int64_t>& domains, bool bySizeDesc);
    int64_t size() const { return static_cast<int64_t>(params.size()); }
};

}  // namespace kern_tupls
