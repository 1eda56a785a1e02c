// Python module kern_pool_mngr: the pool manager behind a handle.
#include <memory>
#include <utility>

#include "kern_ts/uncov_walk.hpp"
#include "orvane_native/frame.hpp"
#include "pool_manager.hpp"
#include "tuple_pool_bindings.hpp"

namespace py = orvane::native::py;
namespace nb = nanobind;
using orvane::vudev::KernPoolManager;

template <>
struct orvane::native::py::HandleKind<KernPoolManager> {
  static constexpr const char* capsule = "orvane.kern_pool_mngr.KernPoolManager";
  static constexpr const char* typeText = "KernPoolManager";
};

namespace {

using Body = std::function<nb::object(py::Args&)>;

std::shared_ptr<KernPoolManager> self(py::Args& a) {
  return a.toHandle<KernPoolManager>(0);
}

// The tests of the manager's suite that hold no other value at a pair of
// the tuple, with a flag telling whether they hold every pair already.
// nanobind keeps one type registry for all our modules and tells types
// apart by name, so this must not be called like kern_ts's iterator type.
class MngrCandidateIter {
 public:
  MngrCandidateIter(const KernPoolManager& mngr, const py::PairSeq& tupl)
      : walk_(mngr.suite(), tupl) {}
  bool next(nb::object& out) {
    if (!walk_.next()) return false;
    out = nb::make_tuple(py::pyInt(walk_.index()), py::pyList(walk_.row()),
                         py::pyBool(walk_.covers()));
    return true;
  }

 private:
  kern_ts::CandidateWalk walk_;
};

void registerPoolFunctions(py::Module& km) {
  km.function({"newKernPoolManager",
               {"paramsDomains", "strength", "maxPoolSize", "maxPoolBytes"}, 2},
              [](py::Args& a) {
                auto domains = a.toIntSeq(0);
                const int64_t strength = a.toInt(1);
                const int64_t maxPoolSize = a.toInt(2, -1);
                const int64_t maxPoolBytes = a.toInt(3, -1);
                return py::makeHandle(std::make_shared<KernPoolManager>(
                    std::move(domains), strength, maxPoolSize, maxPoolBytes));
              });
  km.function({"more_tuples_to_cover", {"this"}, 1},
              [](py::Args& a) { return py::pyBool(self(a)->moreTuplesToCover()); });
  km.function({"fill_pool", {"this"}, 1}, [](py::Args& a) {
    self(a)->fillPool();
    return nb::none();
  });
  km.function({"add_test_case", {"this", "testCase"}, 2}, [](py::Args& a) {
    auto m = self(a);
    return py::pyInt(m->addTestCase(a.toIntSeq(1)));
  });
  km.function({"fix_tupl", {"this", "tupl", "indx"}, 3}, [](py::Args& a) {
    auto m = self(a);
    auto tupl = a.toPairSeq(1);
    m->fixTupl(tupl, a.toInt(2));
    return nb::none();
  });
  km.function({"get_best_pv", {"this", "partialTest", "params", "vals"}, 4},
              [](py::Args& a) {
                auto m = self(a);
                auto partialTest = a.toIntSeq(1);
                auto params = a.toIntSeq(2);
                auto vals = a.toIntSeqSeq(3);
                return py::pyListOfLists(m->getBestPv(partialTest, params, vals));
              });
  // The same matrix, with the candidate pairs tied at its best positive
  // count (row-major order) and that count: (matrix, pairs, count).
  km.function({"get_best_pv_ties", {"this", "partialTest", "params", "vals"}, 4},
              [](py::Args& a) {
                auto m = self(a);
                auto partialTest = a.toIntSeq(1);
                auto params = a.toIntSeq(2);
                auto vals = a.toIntSeqSeq(3);
                const auto counts = m->getBestPv(partialTest, params, vals);
                const auto [pairs, best] = orvane::vudev::bestPairs(params, vals, counts);
                return nb::make_tuple(py::pyListOfLists(counts), py::pyPairList(pairs),
                                      py::pyInt(best));
              });
  km.function({"greatest_domain_param_tupl", {"this"}, 1},
              [](py::Args& a) { return py::pyList(self(a)->greatestDomainParamTupl()); });
  km.function({"next_param_tupl", {"this"}, 1},
              [](py::Args& a) { return py::pyList(self(a)->nextParamTupl()); });
  km.function({"first_valid_tuple", {"this", "paramTupl"}, 2}, [](py::Args& a) {
    auto m = self(a);
    return py::pyList(m->firstValidTuple(a.toIntSeq(1)));
  });
}

void registerSuiteFunctions(py::Module& km) {
  km.function({"pict_heuristic", {"this"}, 1},
              [](py::Args& a) { return py::pyPairList(self(a)->pictHeuristic()); });
  km.function({"add_forbidden_tuples_from_core", {"this", "coreParams", "coreVals"}, 3},
              [](py::Args& a) {
                auto m = self(a);
                auto coreParams = a.toIntSeq(1);
                m->addForbiddenTuplesFromCore(coreParams, a.toIntSeq(2));
                return nb::none();
              });
  km.function({"testSuite", {"this"}, 1},
              [](py::Args& a) { return py::pyListOfLists(self(a)->testSuite()); });
  km.function({"testSuiteSize", {"this"}, 1},
              [](py::Args& a) { return py::pyInt(self(a)->testSuiteSize()); });
  km.function({"numForbidden", {"this"}, 1},
              [](py::Args& a) { return py::pyInt(self(a)->numForbidden()); });
  km.iterator<MngrCandidateIter>({"iter_candidate_tests", {"this", "tupl"}, 2},
                             [](py::Args& a) {
                               auto m = self(a);
                               return MngrCandidateIter(*m, a.toPairSeq(1));
                             });
  // Read-only figures for benchmarks and checks: (poolSize, pooled
  // parameter tuples, isPoolComplete, lastParamTupl, pool bytes).
  km.function({"pool_stats", {"this"}, 1}, [](py::Args& a) {
    auto m = self(a);
    return nb::make_tuple(py::pyInt(m->poolSize()), py::pyInt(m->numParamTupls()),
                          py::pyBool(m->isPoolComplete()), py::pyList(m->lastParamTupl()),
                          py::pyInt(static_cast<int64_t>(m->poolBytes())));
  });
  // Bytes one pooled parameter tuple of strength t takes besides its map
  // and its slots: what sizes a pool holding every parameter tuple.
  km.function({"pool_entry_bytes", {"strength"}, 1}, [](py::Args& a) {
    return py::pyInt(static_cast<int64_t>(
        orvane::vudev::PoolTable::entryBytes(a.toInt(0))));
  });
}

}  // namespace

NB_MODULE(kern_pool_mngr, m) {
  py::Module km(m);
  registerPoolFunctions(km);
  registerSuiteFunctions(km);
  registerTuplePool(km);
}
