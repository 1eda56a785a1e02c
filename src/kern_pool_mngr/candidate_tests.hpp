// Walk over the tests into which a value tuple can still be placed: those
// with no other value at one of its parameters. The number of tests is
// taken at the first step; each row is read as it is when the walk reaches it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel_links.hpp"

namespace orvane::vudev {

class CandidateTests {
 public:
  // Validates the pairs against the suite's domains.
  CandidateTests(SuiteRef suite, std::vector<std::pair<int64_t, int64_t>> tupl);
  // Next candidate test; covered tells whether its row holds every pair.
  bool next(int64_t& indx, bool& covered);
  // Copy of the row of the last candidate, -1 for unset values.
  std::vector<int64_t> row() const;

 private:
  SuiteRef suite_;
  std::vector<std::pair<int64_t, int64_t>> tupl_;
  int64_t numTests_ = -1;
  int64_t next_ = 0;
  int64_t curr_ = -1;
};

}  // namespace orvane::vudev
