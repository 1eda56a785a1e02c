// Filling the default pool: the one walk over the tuples that the fixed
// tests of a suite leave uncovered, handing uncovered tuples to the pool.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dense_pool.hpp"
#include "kern_ts/uncov_walk.hpp"
#include "tuple_pool.hpp"

namespace orvane::vudev {

class PoolFill {
 public:
  using IntSeq = std::vector<int64_t>;
  using SeqPair = std::pair<IntSeq, IntSeq>;

  // With both bounds open the walk takes the parameter tuples of `params`
  // (an order of all parameters) in lexicographic order; otherwise the
  // range of the bitmask combination order over the parameters by
  // descending domain size, from `start` (included) to `end`.
  PoolFill(std::shared_ptr<kern_ts::TestSuite> suite, int64_t strength, IntSeq params,
           const SeqPair& start, const SeqPair& end);

  enum class Status { Bound = 0, Done = 1, Window = 2, Paused = 3 };
  // Pools uncovered tuples until the pool holds maxPoolSize tuples or,
  // holding one at least, takes maxBytes (-1: no bound), the walk ends, a
  // tuple covered only by a window test comes (params()/values()/index()
  // then describe it), or maxItems tuples were handed out by the walk.
  // A dense pool without a bound in tuples, whose suite holds fixed tests
  // only, is filled rank by rank instead of tuple by tuple (it holds the
  // whole space, so no byte bound applies).
  Status fill(TuplePool& pool, int64_t maxPoolSize, int64_t maxBytes, int64_t maxItems);

  bool done() const { return done_; }
  const IntSeq& params() const { return walk_->params(); }
  const IntSeq& values() const { return walk_->values(); }
  int64_t index() const { return walk_->index(); }
  // Parameter tuples the walk has entered, and tuples it has handed out.
  int64_t paramTuplsSeen() const { return paramTupls_; }
  int64_t tuplesSeen() const { return tuples_; }

 private:
  bool next();
  // The next ranks of a dense pool; false when that cannot be done.
  bool fillRanks(DensePool& pool, int64_t maxItems, Status& status);

  std::shared_ptr<kern_ts::TestSuite> suite_;
  std::unique_ptr<kern_ts::UncovWalk> lex_;
  std::unique_ptr<kern_ts::UncovWalkLazy> lazy_;
  kern_ts::UncovWalkBase* walk_;
  bool done_ = false;
  bool walked_ = false;  // the walk has handed out a tuple
  bool byRank_ = false;  // a dense pool is being filled rank by rank
  uint64_t nextRank_ = 0;
  int64_t paramTupls_ = 0, tuples_ = 0;
  IntSeq lastParams_, sortedParams_, sortedVals_, perm_;
};

}  // namespace orvane::vudev
