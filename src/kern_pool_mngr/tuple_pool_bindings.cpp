// The default pool (tuple pool and its filling walk) behind a handle, as
// functions of the module kern_pool_mngr.
#include "tuple_pool_bindings.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dense_pool.hpp"
#include "kern_ts/test_suite.hpp"
#include "orvane_native/errors.hpp"
#include "pool_fill.hpp"
#include "sparse_pool.hpp"
#include "tuple_pool.hpp"

namespace py = orvane::native::py;
namespace nb = nanobind;
namespace nat = orvane::native;

namespace orvane::vudev {

struct DefaultPool {
  std::unique_ptr<TuplePool> pool;
  PoolFill fill;
};

}  // namespace orvane::vudev

using orvane::vudev::DefaultPool;
using orvane::vudev::DensePool;
using orvane::vudev::PoolFill;
using orvane::vudev::SparsePool;
using orvane::vudev::TuplePool;

template <>
struct orvane::native::py::HandleKind<DefaultPool> {
  static constexpr const char* capsule = "orvane.kern_pool_mngr.TuplePool";
  static constexpr const char* typeText = "TuplePool";
};

// The test suite of a KernTestSuite, made by kern_ts (the same core is
// built into this module).
template <>
struct orvane::native::py::HandleKind<kern_ts::TestSuite> {
  static constexpr const char* capsule = "orvane.kern_ts.TestSuite";
  static constexpr const char* typeText = "TestSuite";
};

namespace {

using IntSeq = std::vector<int64_t>;

std::shared_ptr<DefaultPool> self(py::Args& a) { return a.toHandle<DefaultPool>(0); }

void checkRow(const TuplePool& pool, const IntSeq& row) { nat::checkRow(row, pool.domains()); }

// Pairs of distinct parameters, sorted by parameter, split in two.
void splitPairs(const TuplePool& pool, py::PairSeq pairs, IntSeq& ps, IntSeq& vs) {
  std::sort(pairs.begin(), pairs.end());
  ps.clear();
  vs.clear();
  for (const auto& [p, v] : pairs) {
    nat::checkIndex(p, pool.numParams(), "parameter index");
    nat::checkValue(p, v, pool.domains()[static_cast<size_t>(p)], false);
    if (!ps.empty() && ps.back() == p)
      nat::failRange("parameter " + std::to_string(p) + " has two values in one tuple");
    ps.push_back(p);
    vs.push_back(v);
  }
}

// A value tuple of the pool's strength, or false.
bool poolTuple(const TuplePool& pool, py::Args& a, size_t i, IntSeq& ps, IntSeq& vs) {
  splitPairs(pool, a.toPairSeq(i), ps, vs);
  return static_cast<int64_t>(ps.size()) == pool.strength();
}

// The (p, v) tuple of each pair, made once per list: the tuples a test
// covers are all made of its own few pairs, and a window holds millions.
class PairObjects {
 public:
  explicit PairObjects(const IntSeq& domains) : offset_(domains.size() + 1, 0) {
    for (size_t p = 0; p < domains.size(); ++p) offset_[p + 1] = offset_[p] + domains[p];
    objects_.resize(static_cast<size_t>(offset_.back()));
  }
  // p and v come from the pool: in range.
  const nb::object& get(int64_t p, int64_t v) {
    nb::object& o = objects_[static_cast<size_t>(offset_[static_cast<size_t>(p)] + v)];
    if (!o.is_valid()) o = nb::make_tuple(py::pyInt(p), py::pyInt(v));
    return o;
  }

 private:
  IntSeq offset_;
  std::vector<nb::object> objects_;
};

nb::object frozenPairs(PairObjects& pairs, const int64_t* ps, const int64_t* vs, int64_t t) {
  nb::list items;
  for (int64_t i = 0; i < t; ++i) items.append(pairs.get(ps[i], vs[i]));
  return py::pyFrozenSet(items);
}

// (frozenset of parameters, frozenset of pairs) per tuple of a flat list
// of t parameters then t values each.
nb::object tupleItems(const TuplePool& pool, const IntSeq& flat, bool withParams) {
  const int64_t t = pool.strength();
  PairObjects pairObjects(pool.domains());
  nb::list out;
  const size_t step = static_cast<size_t>(2 * t);
  for (size_t at = 0; step > 0 && at < flat.size(); at += step) {
    const int64_t* ps = flat.data() + at;
    nb::object pairs = frozenPairs(pairObjects, ps, ps + t, t);
    if (withParams)
      out.append(nb::make_tuple(py::pyFrozenInts(ps, static_cast<size_t>(t)), pairs));
    else
      out.append(pairs);
  }
  return out;
}

nb::object countTriples(const IntSeq& flat) {
  nb::list out;
  for (size_t i = 0; i < flat.size(); i += 3)
    out.append(nb::make_tuple(py::pyInt(flat[i]), py::pyInt(flat[i + 1]), py::pyInt(flat[i + 2])));
  return out;
}

void registerFilling(py::Module& km) {
  // With `dense` the pool holds the whole tuple space at once (no range).
  km.function({"newTuplePool", {"suite", "strength", "params", "startTupl", "endTupl", "dense"}, 3},
              [](py::Args& a) {
                auto suite = a.toHandle<kern_ts::TestSuite>(0);
                const int64_t t = a.toInt(1);
                IntSeq params = a.toIntSeq(2);
                const py::SeqPair open{{-1}, {-1}};
                const py::SeqPair start = a.toSeqPair(3, open), end = a.toSeqPair(4, open);
                std::unique_ptr<TuplePool> pool;
                if (a.toBool(5, false)) {
                  if (!kern_tupls::isOpen(start.first) || !kern_tupls::isOpen(end.first))
                    nat::failRange("a dense pool holds the whole tuple space: it takes no range");
                  pool = std::make_unique<DensePool>(suite->domains(), t, params);
                } else {
                  pool = std::make_unique<SparsePool>(suite->domains(), t);
                }
                PoolFill fill(std::move(suite), t, std::move(params), start, end);
                return py::makeHandle(
                    std::make_shared<DefaultPool>(DefaultPool{std::move(pool), std::move(fill)}));
              });
  // Bytes of a dense pool over the domains, -1 when the space is beyond one.
  km.function({"dense_pool_bytes", {"paramsDomains", "strength"}, 2}, [](py::Args& a) {
    const IntSeq domains = a.toIntSeq(0);
    nat::checkDomains(domains);
    const uint64_t b = DensePool::bytesNeeded(domains, a.toInt(1));
    return py::pyInt(b >= (uint64_t{1} << 62) ? -1 : static_cast<int64_t>(b));
  });
  // (status, item): 0 bound reached, 1 walk ended, 2 a tuple covered only
  // by a window test (item: its parameters, pairs and test index), 3
  // maxItems tuples walked.
  // The bounds: maxPoolSize tuples, maxBytes of pool memory (-1: none).
  km.function({"tuple_pool_fill", {"this", "maxPoolSize", "maxBytes", "maxItems"}, 4},
              [](py::Args& a) {
    auto m = self(a);
    const int64_t bound = a.toInt(1), maxBytes = a.toInt(2), maxItems = a.toInt(3);
    const PoolFill::Status s = m->fill.fill(*m->pool, bound, maxBytes, maxItems);
    nb::object item = nb::none();
    if (s == PoolFill::Status::Window) {
      const IntSeq& ps = m->fill.params();
      item = nb::make_tuple(py::pyFrozenInts(ps.data(), ps.size()),
                            py::pyFrozenPairs(ps.data(), m->fill.values().data(), ps.size()),
                            py::pyInt(m->fill.index()));
    }
    return nb::object(nb::make_tuple(py::pyInt(static_cast<int64_t>(s)), item));
  });
  km.function({"tuple_pool_reserve", {"this", "nParamTupls"}, 2}, [](py::Args& a) {
    auto m = self(a);
    const int64_t n = a.toInt(1);
    if (n > 0) m->pool->reserve(static_cast<uint64_t>(n));
    return nb::none();
  });
  km.function({"tuple_pool_size", {"this"}, 1},
              [](py::Args& a) { return py::pyInt(self(a)->pool->size()); });
  // (pooled tuples, pooled parameter tuples, parameter tuples walked,
  // tuples walked, bytes of the pool, walk ended).
  km.function({"tuple_pool_stats", {"this"}, 1}, [](py::Args& a) {
    auto m = self(a);
    return nb::object(nb::make_tuple(
        py::pyInt(m->pool->size()), py::pyInt(m->pool->numParamTupls()),
        py::pyInt(m->fill.paramTuplsSeen()), py::pyInt(m->fill.tuplesSeen()),
        py::pyInt(static_cast<int64_t>(m->pool->bytes())), py::pyBool(m->fill.done())));
  });
}

void registerRemoval(py::Module& km) {
  // The pooled tuples a row covers leave; their number, or with
  // wantCovered the list of (parameters, pairs) in pool order. A list
  // longer than maxCovered (when not negative) is not made: its length
  // comes back instead.
  km.function({"tuple_pool_remove_test", {"this", "row", "wantCovered", "maxCovered"}, 2},
              [](py::Args& a) {
    auto m = self(a);
    IntSeq row = a.toIntSeq(1);
    const bool want = a.toBool(2, false);
    const int64_t most = a.toInt(3, -1);
    checkRow(*m->pool, row);
    if (!want) return py::pyInt(m->pool->removeRow(row.data(), nullptr, -1));
    IntSeq covered;
    const int64_t n = m->pool->removeRow(row.data(), &covered, most);
    if (most >= 0 && n > most) return py::pyInt(n);
    return tupleItems(*m->pool, covered, true);
  });
  km.function({"tuple_pool_remove", {"this", "tupl"}, 2}, [](py::Args& a) {
    auto m = self(a);
    IntSeq ps, vs;
    if (!poolTuple(*m->pool, a, 1, ps, vs)) return py::pyInt(0);
    return py::pyInt(m->pool->remove(ps.data(), vs.data()));
  });
  km.function({"tuple_pool_contains", {"this", "tupl"}, 2}, [](py::Args& a) {
    auto m = self(a);
    IntSeq ps, vs;
    if (!poolTuple(*m->pool, a, 1, ps, vs)) return py::pyBool(false);
    return py::pyBool(m->pool->contains(ps.data(), vs.data()));
  });
  // Every pooled tuple holding all the pairs leaves; returns how many.
  km.function({"tuple_pool_forbid", {"this", "pairs"}, 2}, [](py::Args& a) {
    auto m = self(a);
    IntSeq ps, vs;
    splitPairs(*m->pool, a.toPairSeq(1), ps, vs);
    return py::pyInt(m->pool->removeSupersets(ps, vs));
  });
  km.function({"tuple_pool_supersets", {"this", "pairs"}, 2}, [](py::Args& a) {
    auto m = self(a);
    IntSeq ps, vs, out;
    splitPairs(*m->pool, a.toPairSeq(1), ps, vs);
    m->pool->supersets(ps, vs, out);
    return tupleItems(*m->pool, out, false);
  });
}

void registerQueries(py::Module& km) {
  km.function({"tuple_pool_first", {"this"}, 1}, [](py::Args& a) {
    auto m = self(a);
    IntSeq ps, vs;
    if (!m->pool->first(ps, vs)) return nb::object(nb::none());
    return nb::object(nb::make_tuple(py::pyFrozenInts(ps.data(), ps.size()),
                                     py::pyFrozenPairs(ps.data(), vs.data(), ps.size())));
  });
  // (p, v, count) per pair counted by the "exact" heuristic; `reach` 0
  // every tuple, 1 those one unset pair short of the row, 2 those whose
  // parameters the row all sets.
  km.function({"tuple_pool_exact_counts", {"this", "row", "newParams", "reach"}, 3},
              [](py::Args& a) {
    auto m = self(a);
    IntSeq row = a.toIntSeq(1), newParams = a.toIntSeq(2);
    const int64_t reach = a.toInt(3, 0);
    checkRow(*m->pool, row);
    for (int64_t p : newParams) {
      nat::checkIndex(p, m->pool->numParams(), "parameter index");
      if (row[static_cast<size_t>(p)] < 0)
        nat::failRange("new parameter " + std::to_string(p) + " is unset in the row");
    }
    nat::checkClosed(reach, 0, 2, "reach");
    IntSeq flat;
    m->pool->exactCounts(row.data(), newParams, static_cast<TuplePool::Reach>(reach), flat);
    return countTriples(flat);
  });
  // The counts owed to pairs of set parameters (dense pools only): see
  // DensePool::owedCounts. fixTimes and isNew: one per parameter.
  km.function({"tuple_pool_owed_counts", {"this", "row", "fixTimes", "isNew", "mustHold", "pairs"}, 6},
              [](py::Args& a) {
    auto m = self(a);
    auto* dense = dynamic_cast<DensePool*>(m->pool.get());
    if (!dense) nat::failRange("owed counts are kept for a dense pool only");
    IntSeq row = a.toIntSeq(1), fixTimes = a.toIntSeq(2), isNew = a.toIntSeq(3),
           mustHold = a.toIntSeq(4), ps, vs;
    checkRow(*m->pool, row);
    const size_t n = row.size();
    nat::checkLength(fixTimes.size(), n, "fixTimes");
    nat::checkLength(isNew.size(), n, "isNew");
    for (int64_t p : mustHold) nat::checkIndex(p, m->pool->numParams(), "parameter index");
    splitPairs(*m->pool, a.toPairSeq(5), ps, vs);
    std::vector<uint8_t> fresh(n);
    for (size_t p = 0; p < n; ++p) fresh[p] = isNew[p] != 0;
    IntSeq flat;
    dense->owedCounts(row.data(), fixTimes, fresh, mustHold, ps, vs, flat);
    return countTriples(flat);
  });
  km.function({"tuple_pool_pair_counts", {"this", "pairs"}, 2}, [](py::Args& a) {
    auto m = self(a);
    const py::PairSeq pairs = a.toPairSeq(1);
    IntSeq counts;
    for (const auto& [p, v] : pairs) {
      nat::checkIndex(p, m->pool->numParams(), "parameter index");
      nat::checkValue(p, v, m->pool->domains()[static_cast<size_t>(p)], false);
      counts.push_back(m->pool->pairCount(p, v));
    }
    return py::pyList(counts);
  });
  km.function({"tuple_pool_ipog_counts", {"this", "row", "p", "vals"}, 4}, [](py::Args& a) {
    auto m = self(a);
    IntSeq row = a.toIntSeq(1);
    const int64_t p = a.toInt(2);
    IntSeq vals = a.toIntSeq(3);
    checkRow(*m->pool, row);
    nat::checkIndex(p, m->pool->numParams(), "parameter index");
    if (row[static_cast<size_t>(p)] != -1)
      nat::failRange("parameter " + std::to_string(p) + " is set in the row");
    for (int64_t v : vals) nat::checkValue(p, v, m->pool->domains()[static_cast<size_t>(p)], false);
    IntSeq counts;
    m->pool->ipogCounts(row.data(), p, vals, counts);
    return py::pyList(counts);
  });
  // (frozenset of parameters, pooled tuples) per pooled parameter tuple, in order.
  km.function({"tuple_pool_param_tupls", {"this"}, 1}, [](py::Args& a) {
    auto m = self(a);
    IntSeq keys, counts;
    m->pool->paramTupls(keys, counts);
    const size_t t = static_cast<size_t>(m->pool->strength());
    nb::list out;
    for (size_t i = 0; i < counts.size(); ++i)
      out.append(nb::make_tuple(py::pyFrozenInts(keys.data() + i * t, t), py::pyInt(counts[i])));
    return nb::object(out);
  });
  km.function({"tuple_pool_tuples", {"this", "paramTupl"}, 2}, [](py::Args& a) {
    auto m = self(a);
    IntSeq ps = a.toIntSeq(1);
    std::sort(ps.begin(), ps.end());
    nb::list out;
    if (ps.empty() || static_cast<int64_t>(ps.size()) != m->pool->strength()) return nb::object(out);
    for (size_t i = 0; i < ps.size(); ++i) {
      nat::checkIndex(ps[i], m->pool->numParams(), "parameter index");
      if (i > 0 && ps[i] == ps[i - 1]) return nb::object(out);
    }
    IntSeq vals;
    m->pool->tuplesOf(ps.data(), vals);
    for (size_t at = 0; at < vals.size(); at += ps.size())
      out.append(py::pyFrozenPairs(ps.data(), vals.data() + at, ps.size()));
    return nb::object(out);
  });
}

}  // namespace

void registerTuplePool(py::Module& km) {
  registerFilling(km);
  registerRemoval(km);
  registerQueries(km);
}
