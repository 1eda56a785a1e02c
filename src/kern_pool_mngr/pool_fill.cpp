#include "pool_fill.hpp"

#include <algorithm>

#include "kern_tupls/kern_tupls.hpp"

namespace orvane::vudev {

PoolFill::PoolFill(std::shared_ptr<kern_ts::TestSuite> suite, int64_t strength, IntSeq params,
                   const SeqPair& start, const SeqPair& end) {
  if (kern_tupls::isOpen(start.first) && kern_tupls::isOpen(end.first)) {
    lex_ = std::make_unique<kern_ts::UncovWalk>(std::move(suite), std::move(params), strength);
    walk_ = lex_.get();
  } else {
    lazy_ = std::make_unique<kern_ts::UncovWalkLazy>(std::move(suite), strength, true, start, end);
    walk_ = lazy_.get();
  }
}

bool PoolFill::next() {
  if (done_) return false;
  if (!(lex_ ? lex_->next() : lazy_->next())) {
    done_ = true;
    return false;
  }
  ++tuples_;
  const IntSeq& ps = walk_->params();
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
  auto full = [&] {
    return (maxPoolSize >= 0 && pool.size() >= maxPoolSize) ||
           (maxBytes >= 0 && pool.size() > 0 && pool.bytes() >= static_cast<uint64_t>(maxBytes));
  };
  if (full()) return Status::Bound;
  for (int64_t items = 0; items < maxItems; ++items) {
    if (!next()) return Status::Done;
    if (walk_->index() >= 0) return Status::Window;
    const IntSeq& vs = walk_->values();
    for (size_t i = 0; i < perm_.size(); ++i) sortedVals_[i] = vs[perm_[i]];
    pool.add(sortedParams_.data(), sortedVals_.data());
    if (full()) return Status::Bound;
  }
  return Status::Paused;
}

}  // namespace orvane::vudev
