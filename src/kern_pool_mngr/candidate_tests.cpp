/*
 * Scans a suite's rows in index order for those a value tuple still fits into. next() moves on to
 * each fitting row, and row() copies the one it last returned, so a successful next() must come
 * first.
 */
#include "candidate_tests.hpp"

namespace orvane::vudev {

CandidateTests::CandidateTests(SuiteRef suite,
                               std::vector<std::pair<int64_t, int64_t>> tupl)
    : suite_(std::move(suite)), tupl_(std::move(tupl)) {
  for (const auto& [p, v] : tupl_) suite_->checkPair(p, v);
}

bool CandidateTests::next(int64_t& indx, bool& covered) {
  if (numTests_ < 0) numTests_ = suite_->size();
  while (next_ < numTests_) {
    const int64_t k = next_++;
    const int64_t* row = suite_->row(k);
    bool fits = true, holdsAll = true;
    for (const auto& [p, v] : tupl_) {
      // An unset cell never rules a row out, but the row then doesn't hold the whole tuple yet.
      if (row[p] == -1) {
        holdsAll = false;
      } else if (row[p] != v) {
        fits = false;
        break;
      }
    }
    if (!fits) continue;
    curr_ = indx = k;
    covered = holdsAll;
    return true;
  }
  return false;
}

std::vector<int64_t> CandidateTests::row() const {
  const int64_t* r = suite_->row(curr_);
  return std::vector<int64_t>(r, r + suite_->numParams());
}

}  // namespace orvane::vudev
