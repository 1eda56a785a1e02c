// Cuts the value-tuple space (parameters by descending domain size,
// bitmask combination order, odometer order) into chunks of chunkSize
// counted tuples and hands out the boundary value tuples.
#pragma once

#include <cstdint>
#include <vector>

#include "kern_tupls/mask_walk.hpp"
#include "orvane_native/errors.hpp"

namespace kern_tupls {

class ChunkWalk {
public:
    ChunkWalk(std::vector<int64_t> domains, int64_t t, int64_t chunkSize);
    // Next boundary: its parameters (enumeration order) and values; false at the end.
    bool next(std::vector<int64_t>& params, std::vector<int64_t>& vals);

private:
    std::vector<int64_t> domains_;
    ParamOrder order_;
    MaskWalk walk_;
    int64_t chunkSize_;
    unsigned __int128 numTupls_ = 0;
    bool started_ = false, done_ = false;
    orvane::native::InterruptTicker ticker_;
};

}  // namespace kern_tupls
