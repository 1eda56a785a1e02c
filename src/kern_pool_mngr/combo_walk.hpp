// The t-combinations of positions 0..n-1, ranked in lexicographic order,
// and walks over the ones a query needs, in increasing rank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::vudev {

// rank(c) = C(n, t) - 1 - sum over i of C(n - 1 - c_i, t - i), for
// positions c_0 < c_1 < ... < c_{t-1}.
class ComboRanks {
 public:
  static constexpr int64_t kMaxStrength = 16;

  // 1 <= t <= min(n, kMaxStrength); C(n, t) must not saturate.
  ComboRanks(int64_t n, int64_t t);

  int64_t n() const { return n_; }
  int64_t t() const { return t_; }
  uint64_t total() const { return total_; }
  const uint64_t& term(int64_t i, int64_t c) const {
    return terms_[static_cast<size_t>(i * n_ + c)];
  }
  uint64_t rank(const uint16_t* c) const {
    uint64_t s = 0;
    for (int64_t i = 0; i < t_; ++i) s += term(i, c[i]);
    return total_ - 1 - s;
  }
  // The positions of a rank below total().
  void unrank(uint64_t rank, uint16_t* c) const;
  uint64_t bytes() const { return terms_.capacity() * sizeof(uint64_t); }

 private:
  int64_t n_, t_;
  uint64_t total_;
  std::vector<uint64_t> terms_;  // terms_[i * n + c] = C(n - 1 - c, t - i)
};

// Walks, in increasing rank, the combinations whose positions are all
// candidates, that hold every required position and at most `budget`
// loose candidates (exactly `budget` with `exact`).
class ComboWalk {
 public:
  enum Kind : uint8_t { kOut = 0, kFirm = 1, kLoose = 2 };

  // kind: one per position; required: ascending, each a candidate.
  ComboWalk(const ComboRanks& ranks, const std::vector<uint8_t>& kind,
            const std::vector<uint16_t>& required, int budget, bool exact = false);

  // leaf(rank, positions) for each combination.
  template <class Leaf>
  void run(Leaf&& leaf) {
    if (static_cast<int64_t>(req_.size()) <= r_.t()) step(0, -1, 0, budget_, 0, leaf);
  }


 private:
  template <class Leaf>
  void step(int64_t i, int64_t prev, uint64_t partial, int budget, size_t req, Leaf& leaf) {
    const int64_t t = r_.t();
    const int64_t slots = t - i;
    const size_t reqLeft = req_.size() - req;
    if (exact_ && budget > slots) return;
    if (static_cast<int64_t>(reqLeft) == slots) {  // every slot left is a required one
      const uint16_t pos = req_[req];
      const int cost = kind_[pos] == kLoose;
      if (cost > budget || (exact_ && budget - cost > slots - 1)) return;
      c_[i] = pos;
      partial += r_.term(i, pos);
      if (slots == 1)
        leaf(r_.total() - 1 - partial, static_cast<const uint16_t*>(c_));
      else
        step(i + 1, pos, partial, budget - cost, req + 1, leaf);
      return;
    }
    // A position past the next required one would leave it out.
    int64_t limit = r_.n() - slots;
    if (reqLeft && req_[req] < limit) limit = req_[req];
    // With an exact budget that takes every free slot left, only loose
    // candidates (or the next required position) may come.
    const bool looseOnly = exact_ && budget == slots - static_cast<int64_t>(reqLeft);
    const std::vector<uint16_t>& list = looseOnly && !reqLeft ? loose_ : budget > 0 ? any_ : firm_;
    const std::vector<uint32_t>& next =
        looseOnly && !reqLeft ? nextLoose_ : budget > 0 ? nextAny_ : nextFirm_;
    const size_t from = next[static_cast<size_t>(prev + 1)];
    if (slots == 1) {  // the last position: the leaves themselves
      const uint64_t* term = &r_.term(i, 0);
      const uint64_t top = r_.total() - 1 - partial;
      for (size_t k = from; k < list.size(); ++k) {
        const uint16_t pos = list[k];
        if (pos > limit) break;
        c_[i] = pos;
        leaf(top - term[pos], static_cast<const uint16_t*>(c_));
      }
      return;
    }
    for (size_t k = from; k < list.size(); ++k) {
      const uint16_t pos = list[k];
      if (pos > limit) break;
      const bool isReq = reqLeft && pos == req_[req];
      if (looseOnly && kind_[pos] != kLoose && !isReq) continue;
      c_[i] = pos;
      step(i + 1, pos, partial + r_.term(i, pos), budget - (kind_[pos] == kLoose), req + isReq,
           leaf);
    }
  }

  const ComboRanks& r_;
  const std::vector<uint8_t>& kind_;
  std::vector<uint16_t> any_, firm_, loose_;  // candidates, ascending
  // First candidate at or after a position.
  std::vector<uint32_t> nextAny_, nextFirm_, nextLoose_;
  std::vector<uint16_t> req_;
  int budget_;
  bool exact_;
  uint16_t c_[ComboRanks::kMaxStrength] = {};
};

}  // namespace orvane::vudev
