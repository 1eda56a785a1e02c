/*
 * Builds the tables behind ranking and walking t-combinations. ComboRanks tabulates the binomials
 * that rank() sums and unrank() takes apart again. ComboWalk sorts positions into candidate lists
 * by kind, with the indexes that let its recursive step() start just past the previous position.
 */
#include "combo_walk.hpp"

#include "orvane_native/arith.hpp"
#include "orvane_native/errors.hpp"

namespace orvane::vudev {

namespace nat = orvane::native;

ComboRanks::ComboRanks(int64_t n, int64_t t) : n_(n), t_(t), total_(nat::nCr(n, t)) {
  if (t < 1 || t > n || t > kMaxStrength || total_ == nat::kSaturated)
    nat::failRange("no ranked combinations of " + std::to_string(t) + " of " + std::to_string(n) +
                   " positions");
  terms_.resize(static_cast<size_t>(t * n));
  for (int64_t i = 0; i < t; ++i)
    for (int64_t c = 0; c < n; ++c) terms_[static_cast<size_t>(i * n + c)] = nat::nCr(n - 1 - c, t - i);
}

void ComboRanks::unrank(uint64_t rank, uint16_t* c) const {
  // s = sum of C(n - 1 - c_i, t - i): take each term as large as it fits.
  uint64_t s = total_ - 1 - rank;
  // With n = 4, t = 2 and rank 3, s is 2: the terms 3, 1 give position 1 and leave 1, then
  // position 2 has term 1, so the result is {1, 2}.
  int64_t pos = 0;
  for (int64_t i = 0; i < t_; ++i) {
    while (term(i, pos) > s) ++pos;
    c[i] = static_cast<uint16_t>(pos);
    s -= term(i, pos);
    ++pos;
  }
}

ComboWalk::ComboWalk(const ComboRanks& ranks, const std::vector<uint8_t>& kind,
                     const std::vector<uint16_t>& required, int budget, bool exact)
    : r_(ranks), kind_(kind), req_(required), budget_(budget), exact_(exact) {
  const size_t n = static_cast<size_t>(ranks.n());
  nextAny_.resize(n + 1);
  nextFirm_.resize(n + 1);
  nextLoose_.resize(n + 1);
  // Runs to n inclusive: the entry at n is the list's length, so a step past the last position
  // finds nothing.
  for (size_t pos = 0; pos <= n; ++pos) {
    nextAny_[pos] = static_cast<uint32_t>(any_.size());
    nextFirm_[pos] = static_cast<uint32_t>(firm_.size());
    nextLoose_[pos] = static_cast<uint32_t>(loose_.size());
    if (pos == n) break;
    if (kind[pos] != kOut) any_.push_back(static_cast<uint16_t>(pos));
    if (kind[pos] == kFirm) firm_.push_back(static_cast<uint16_t>(pos));
    if (kind[pos] == kLoose) loose_.push_back(static_cast<uint16_t>(pos));
  }
}

}  // namespace orvane::vudev
