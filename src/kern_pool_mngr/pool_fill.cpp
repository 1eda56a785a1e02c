/*
 * Moves the tuples a suite leaves uncovered into a pool, in portions that the caller resumes by
 * calling fill again. Control goes either tuple by tuple through next(), which also prepares the
 * ascending order the pool takes, or by rank through fillRanks for a dense pool. The two ways keep
 * separate positions, walk_ and nextRank_, so one fill cannot change from one to the other midway.
 * Both update the same counters and done_.
 */
#include "pool_fill.hpp"

#include <algorithm>

#include "kern_tupls/kern_tupls.hpp"

namespace orvane::vudev {

PoolFill::PoolFill(std::shared_ptr<kern_ts::TestSuite> suite, int64_t strength, IntSeq params,
                   const SeqPair& start, const SeqPair& end)
    : suite_(suite) {
  // walk_ is a plain pointer to whichever walk was built; lex_ or lazy_ owns it.
  if (kern_tupls::isOpen(start.first) && kern_tupls::isOpen(end.first)) {
    lex_ = std::make_unique<kern_ts::UncovWalk>(std::move(suite), std::move(params), strength);
    walk_ = lex_.get();
  } else {
    lazy_ = std::make_unique<kern_ts::UncovWalkLazy>(std::move(suite), strength, true, start, end);
    walk_ = lazy_.get();
  }
}

bool PoolFill::next() {
  // Once the walk has ended it is not advanced again, and later calls keep returning false.
  if (done_) return false;
  walked_ = true;
  if (!(lex_ ? lex_->next() : lazy_->next())) {
    done_ = true;
    return false;
  }
  ++tuples_;
  const IntSeq& ps = walk_->params();
  // The sort is done once per parameter tuple and reused for all its value tuples. For parameters
  // (5, 2, 7) perm_ is (1, 0, 2), so values (a, b, c) are pooled as (b, a, c).
  if (ps != lastParams_) {
    lastParams_ = ps;
    ++paramTupls_;
    // The pool takes parameters ascending; the walk gives them in its order.
    const size_t t = ps.size();
    perm_.resize(t);
    for (size_t i = 0; i < t; ++i) perm_[i] = static_cast<int64_t>(i);
    std::sort(perm_.begin(), perm_.end(), [&](int64_t a, int64_t b) { return ps[a] < ps[b]; });
    sortedParams_.resize(t);
    sortedVals_.resize(t);
    for (size_t i = 0; i < t; ++i) sortedParams_[i] = ps[perm_[i]];
  }
  return true;
}

PoolFill::Status PoolFill::fill(TuplePool& pool, int64_t maxPoolSize, int64_t maxBytes,
                                int64_t maxItems) {
  auto* dense = dynamic_cast<DensePool*>(&pool);
  if (dense) maxBytes = -1;  // it holds the whole space at once
  // The byte bound counts only once the pool holds a tuple, so even a tiny bound lets one in.
  auto full = [&] {
    return (maxPoolSize >= 0 && pool.size() >= maxPoolSize) ||
           (maxBytes >= 0 && pool.size() > 0 && pool.bytes() >= static_cast<uint64_t>(maxBytes));
  };
  // Tested before the walk moves, because a tuple taken from it and not pooled would not come
  // again.
  if (full()) return Status::Bound;
  Status status;
  if (dense && maxPoolSize < 0 && fillRanks(*dense, maxItems, status)) return status;
  for (int64_t items = 0; items < maxItems; ++items) {
    if (!next()) return Status::Done;
    // The tuple is not pooled and the next call moves past it, so the caller has to deal with it
    // first.
    if (walk_->index() >= 0) return Status::Window;
    const IntSeq& vs = walk_->values();
    for (size_t i = 0; i < perm_.size(); ++i) sortedVals_[i] = vs[perm_[i]];
    pool.add(sortedParams_.data(), sortedVals_.data());
    if (full()) return Status::Bound;
  }
  return Status::Paused;
}

bool PoolFill::fillRanks(DensePool& pool, int64_t maxItems, Status& status) {
  if (byRank_ && done_) {
    status = Status::Done;
    return true;
  }
  const kern_ts::TestSuite& s = *suite_;
  const bool allFixed = !s.isWindowActive() || s.windowIndex() >= s.size();
  // Ranks start from 0, so they cannot take over from a walk that has already begun; a fill begun
  // by rank cannot fall back to the walk either, hence the error.
  if (!allFixed || (walked_ && !byRank_)) {
    if (byRank_)
      orvane::native::fail(orvane::native::ErrorKind::Runtime,
                           "a window test joined the suite during the first fill of the pool");
    return false;
  }
  byRank_ = true;
  std::vector<const int64_t*> rows;
  for (int64_t k = 0; k < s.size(); ++k) rows.push_back(s.row(k));
  // At least one item is asked for, even when maxItems is 0 or less.
  const DensePool::FillStep st = pool.fillFrom(nextRank_, std::max<int64_t>(maxItems, 1), rows);
  suite_->addCovered(st.covered);
  paramTupls_ += st.paramTupls;
  // Covered tuples are taken off because the other path counts only uncovered ones.
  tuples_ += st.tuples - st.covered;
  done_ = nextRank_ == pool.numRanks();
  status = done_ ? Status::Done : Status::Paused;
  return true;
}

}  // namespace orvane::vudev
