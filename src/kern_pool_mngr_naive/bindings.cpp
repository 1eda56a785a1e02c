// Python module kern_pool_mngr_naive: the naive pool manager as a Python
// object type whose methods follow the native argument protocol.
#include <utility>

#include "naive_manager.hpp"
#include "orvane_native/frame.hpp"

namespace py = orvane::native::py;
namespace nb = nanobind;
using orvane::vudev::KernPoolManagerNaive;

namespace {

using Cls = nb::class_<KernPoolManagerNaive>;

// Registers one method on the class. The lambda holds copies of sig and body because Python calls
// it long after registration has returned. In a Signature the last number is how many leading
// arguments are required; each body reads arguments by their position in the name list.
template <class F>
void method(Cls& cls, const py::Signature& sig, F body) {
  cls.def(sig.name.c_str(),
          [sig, body](KernPoolManagerNaive& self, nb::args args, nb::kwargs kwargs) {
            return py::guarded([&]() -> nb::object {
              py::Args a(sig, args, kwargs);
              return body(self, a);
            });
          });
}

// Builds a Python list of ((p, v), count) entries in the order the vector has them, so pair (2, 0)
// with count 3 becomes ((2, 0), 3).
nb::object countList(const std::vector<std::pair<orvane::vudev::Pair, int64_t>>& counts) {
  nb::list out;
  for (const auto& [pv, count] : counts) {
    out.append(nb::make_tuple(nb::make_tuple(pv.first, pv.second), count));
  }
  return std::move(out);
}

void registerPoolMethods(Cls& cls) {
  method(cls, {"more_tuples_to_cover", {}, 0}, [](KernPoolManagerNaive& s, py::Args&) {
    return py::pyBool(s.moreTuplesToCover());
  });
  // The bool from fillPool is dropped; Python gets None whether or not this call pooled anything.
  method(cls, {"fill_pool", {}, 0}, [](KernPoolManagerNaive& s, py::Args&) {
    s.fillPool();
    return nb::none();
  });
  method(cls, {"add_test_case", {"testCase"}, 1}, [](KernPoolManagerNaive& s, py::Args& a) {
    return py::pyInt(s.addTestCase(a.toIntSeq(0)));
  });
  // partialTestPvs is converted in its own statement because C++ leaves the evaluation order of
  // call arguments open; this way argument 0 is converted, and can fail, before argument 1.
  method(cls, {"get_best_pv", {"partialTestPvs", "newPvs"}, 2},
         [](KernPoolManagerNaive& s, py::Args& a) {
           auto partialTestPvs = a.toPairSeq(0);
           return countList(s.getBestPv(partialTestPvs, a.toPairSeq(1)));
         });
  // Without allowedParams the empty default is passed on, which makes the manager consider each
  // parameter tuple still in its pool.
  method(cls, {"greatest_domain_param_tupl", {"allowedParams"}, 0},
         [](KernPoolManagerNaive& s, py::Args& a) {
           return py::pyList(s.greatestDomainParamTupl(a.toIntSeq(0, {})));
         });
  method(cls, {"first_valid_tuple", {"paramTupl", "notPossibleVals"}, 2},
         [](KernPoolManagerNaive& s, py::Args& a) {
           auto paramTupl = a.toIntSeq(0);
           return py::pyPairList(s.firstValidTuple(paramTupl, a.toPairSeq(1)));
         });
  method(cls, {"add_forbidden_tuples_from_core", {"coreParams", "coreVals"}, 2},
         [](KernPoolManagerNaive& s, py::Args& a) {
           auto coreParams = a.toIntSeq(0);
           s.addForbiddenTuplesFromCore(coreParams, a.toIntSeq(1));
           return nb::none();
         });
}

void registerSuiteMethods(Cls& cls) {
  method(cls, {"testSuite", {}, 0}, [](KernPoolManagerNaive& s, py::Args&) {
    return py::pyListOfLists(s.testSuite());
  });
  method(cls, {"testSuiteSize", {}, 0}, [](KernPoolManagerNaive& s, py::Args&) {
    return py::pyInt(s.testSuiteSize());
  });
  method(cls, {"numForbidden", {}, 0}, [](KernPoolManagerNaive& s, py::Args&) {
    return py::pyInt(s.numForbidden());
  });
}

}  // namespace

// The class gets no Python constructor, so scripts create managers through
// newKernPoolManagerNaive. Leaving out maxPoolSize passes -1, which fillPool treats as no limit.
NB_MODULE(kern_pool_mngr_naive, m) {
  py::Module km(m);
  Cls cls(m, "KernPoolManagerNaive");
  registerPoolMethods(cls);
  registerSuiteMethods(cls);
  km.function({"newKernPoolManagerNaive", {"paramsDomains", "strength", "maxPoolSize"}, 2},
              [](py::Args& a) {
                auto domains = a.toIntSeq(0);
                const int64_t strength = a.toInt(1);
                const int64_t maxPoolSize = a.toInt(2, -1);
                // The manager is a temporary, so it is moved into the Python object instead of
                // being referenced or copied.
                return nb::cast(KernPoolManagerNaive(std::move(domains), strength,
                                                     maxPoolSize),
                                nb::rv_policy::move);
              });
}
