// The parts every form of the tuple pool shares.
#include "tuple_pool.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "orvane_native/errors.hpp"

namespace orvane::vudev {

namespace nat = orvane::native;

TuplePool::TuplePool(IntSeq domains, int64_t strength)
    : domains_(std::move(domains)), t_(strength) {
  nat::checkDomains(domains_);
  const int64_t n = numParams();
  if (n > 65535) nat::failRange("the pool takes at most 65535 parameters, not " + std::to_string(n));
  nat::checkClosed(strength, 0, n, "strength");
  pairOffset_.resize(domains_.size());
  int64_t total = 0;
  for (size_t p = 0; p < domains_.size(); ++p) {
    // Domains {3, 2, 4} give offsets 0, 3, 5 and a total of 9, so pair (1, 1) has index 4.
    pairOffset_[p] = total;
    // Checked before the addition: both operands then fit 32 bits, so the 64-bit sum cannot
    // overflow.
    if (domains_[p] > INT32_MAX || total > INT32_MAX)
      nat::fail(nat::ErrorKind::Overflow, "domain sizes too large for the tuple pool");
    total += domains_[p];
  }
  pairCounts_.assign(static_cast<size_t>(total), 0);
  scratch_.assign(static_cast<size_t>(total), 0);
}

// Collects the matches in `found` before removing the first, so the pool never changes during the
// search.
int64_t TuplePool::removeSupersets(const IntSeq& params, const IntSeq& vals) {
  IntSeq found;
  supersets(params, vals, found);
  const size_t step = static_cast<size_t>(2 * t_);
  int64_t n = 0;
  // At strength 0 the step is 0 and `at` would never advance.
  for (size_t at = 0; step > 0 && at < found.size(); at += step)
    n += remove(found.data() + at, found.data() + at + t_);
  return n;
}

void TuplePool::emitCounts(IntSeq& out) {
  for (int64_t pi : touched_) {
    // The last offset not above pi marks its parameter: with offsets 0, 3, 5, index 4 gives p = 1,
    // v = 1.
    const int64_t p = static_cast<int64_t>(
        std::upper_bound(pairOffset_.begin(), pairOffset_.end(), pi) - pairOffset_.begin() - 1);
    out.push_back(p);
    out.push_back(pi - pairOffset_[static_cast<size_t>(p)]);
    out.push_back(scratch_[static_cast<size_t>(pi)]);
    // bumpPair lists a pair only when its tally is 0, so a leftover count would keep it out of the
    // next result.
    scratch_[static_cast<size_t>(pi)] = 0;
  }
  touched_.clear();
}

// Leaves touched_ alone, so it suits tallies made with addToPair; those made with bump need
// emitCounts.
void TuplePool::emitAllCounts(IntSeq& out) {
  for (size_t p = 0; p < domains_.size(); ++p) {
    for (int64_t v = 0; v < domains_[p]; ++v) {
      int64_t& n = scratch_[static_cast<size_t>(pairOffset_[p] + v)];
      if (n == 0) continue;
      out.push_back(static_cast<int64_t>(p));
      out.push_back(v);
      out.push_back(n);
      n = 0;
    }
  }
}

}  // namespace orvane::vudev
