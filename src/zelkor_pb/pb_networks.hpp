// Clause generators behind the pseudo-Boolean encoders: a counting
// (odd-even merge sorting) network with one output per count, and a binary
// adder network for large weights. Plain C++17, no Python types.
#pragma once

#include <cstdint>
#include <vector>

namespace zelkor_pb {

// Clauses as one flat array, each clause terminated by 0.
struct ClauseBuffer {
    std::vector<int32_t> lits;
    std::vector<int64_t> starts;  // index in `lits` of each clause's first literal

    // Adds a clause, dropping repeated literals; a tautology is skipped.
    void add(std::initializer_list<int32_t> clause);
    int64_t size() const { return static_cast<int64_t>(starts.size()); }
};

struct Network {
    int64_t top = 0;               // highest variable in use afterwards
    ClauseBuffer clauses;
    std::vector<int32_t> outputs;  // see the generator functions
};

// Sorting network over `inputs` (literals, repeats allowed): outputs[j] is a
// literal that every model makes true when at least j + 1 inputs are true
// (only that direction is encoded). Outputs from `first_output` up to (not
// including) `num_outputs` are built; everything they do not depend on is
// left out, and the outputs before `first_output` are 0. Fresh variables
// are numbered from top + 1.
Network sorting_network(const std::vector<int32_t>& inputs, int64_t first_output,
                        int64_t num_outputs, int64_t top);

// Binary adder over literals with positive weights: outputs[i] is the
// literal equal to bit i (least significant first) of the weighted sum of
// the true literals, or 0 where that bit is always 0.
Network adder_network(const std::vector<int32_t>& lits,
                      const std::vector<int64_t>& weights, int64_t top);

}  // namespace zelkor_pb
