// The incremental-solve loop of the call benchmark, run straight on an
// engine library with no layer of ours in between: the yardstick for the
// cost of the Python binding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelkor {

// Loads `clauses`, then runs `calls` solves, call i under the assumptions
// assumption_sets[i % size]. Returns the seconds spent in the loop.
// `engine` is "minisat" or "cadical"; anything else is an error.
double direct_solve_loop(const std::string& engine, const std::vector<std::vector<int>>& clauses,
                         const std::vector<std::vector<int>>& assumption_sets, int64_t calls);

}  // namespace zelkor
