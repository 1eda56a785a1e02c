// Self-check of the per-parameter-tuple byte maps of the pool manager. The
// suite runs when the library is loaded and reports on standard output.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane_native/output.hpp"
#include "param_tupl_pool.hpp"
#include "unit_runner.hpp"

namespace {

using orvane::native::listText;
using orvane::vudev::IntSeq;
using orvane::vudev::ParamTuplPool;

// paramsDomains holds a domain size per parameter, while paramTupl lists the parameters chosen for
// the tuple; the pool is built from both.
struct Fixture {
  std::shared_ptr<const IntSeq> paramsDomains;
  IntSeq paramTupl;
  ParamTuplPool pool;
};

// Parameter 1 (domain 3) and parameter 5 belong to no tuple, so sizes are
// taken by parameter index, not by position.
Fixture fixture(int t) {
  // For t = 2 the chosen parameters 0 and 2 have domains 2 and 4, hence 8 tuples; the larger cases
  // have 16, 80 and 160. Another t makes at() throw.
  static const std::map<int, std::pair<IntSeq, IntSeq>> kFixtures = {
      {2, {{2, 3, 4, 2}, {0, 2}}},
      {3, {{2, 3, 4, 2, 5}, {0, 2, 3}}},
      {4, {{2, 3, 4, 2, 5, 2}, {0, 2, 3, 4}}},
      {5, {{2, 3, 4, 2, 5, 2, 2}, {0, 2, 3, 4, 6}}},
  };
  const auto& [domains, paramTupl] = kFixtures.at(t);
  Fixture f{std::make_shared<const IntSeq>(domains), paramTupl, {}};
  f.pool = orvane::vudev::newParamTuplPool(f.paramsDomains, f.paramTupl);
  return f;
}

// Value tuples that the packed order puts at known indexes (built on first
// use: the suite runs while the library is still being initialised).
const std::map<int64_t, IntSeq>& knownTupls(int t) {
  // The last parameter varies fastest. For t = 5 the domains are 2, 4, 2, 5, 2 and the strides 80,
  // 20, 10, 2, 1, so {0, 1, 1, 3, 1} lies at 20 + 10 + 6 + 1 = 37.
  static const std::map<int, std::map<int64_t, IntSeq>> kKnown = {
      {2, {{0, {0, 0}}, {1, {0, 1}}, {3, {0, 3}}, {4, {1, 0}}, {7, {1, 3}}}},
      {3, {{0, {0, 0, 0}}, {15, {1, 3, 1}}}},
      {4, {{0, {0, 0, 0, 0}}, {79, {1, 3, 1, 4}}}},
      {5, {{0, {0, 0, 0, 0, 0}}, {1, {0, 0, 0, 0, 1}}, {37, {0, 1, 1, 3, 1}},
           {159, {1, 3, 1, 4, 1}}}},
  };
  return kKnown.at(t);
}

void unpackSweep(int t) {
  Fixture f = fixture(t);
  const auto& known = knownTupls(t);
  for (int64_t indx = 0; indx < f.pool.nTupls; ++indx) {
    const IntSeq tupl = orvane::vudev::unpack(f.pool, f.paramTupl, indx);
    // The length is compared first, since the loop indexes paramTupl by positions of tupl.
    bool inDomains = tupl.size() == f.paramTupl.size();
    for (size_t i = 0; inDomains && i < tupl.size(); ++i) {
      inDomains = tupl[i] >= 0 && tupl[i] < (*f.paramsDomains)[f.paramTupl[i]];
    }
    ORVANE_CHECK(inDomains, "\nError in tuple " + listText(tupl) + ":\n  - Index: " +
                                std::to_string(indx));
    auto it = known.find(indx);
    // Indices without a known tuple pass here; the domain check is all they get.
    const bool expected = it == known.end() || it->second == tupl;
    ORVANE_CHECK(expected, "\nError in tuple " + listText(tupl) + ":\n  - Index: " +
                               std::to_string(indx));
  }
}

void packUnpackSweep(int t) {
  Fixture f = fixture(t);
  for (int64_t indx = 0; indx < f.pool.nTupls; ++indx) {
    const IntSeq tupl = orvane::vudev::unpack(f.pool, f.paramTupl, indx);
    // Getting every index back also shows that unpack gives no tuple twice.
    const int64_t newIndx = orvane::vudev::pack(f.pool, f.paramTupl, tupl);
    ORVANE_CHECK(indx == newIndx, "\nError in tuple " + listText(tupl) +
                                      ":\n  - Original index: " + std::to_string(indx) +
                                      "\n  - Converted index: " + std::to_string(newIndx));
  }
}

// With coverSome, every third tuple is marked first, so the sum of open
// tuples must drop with the pool's count.
void coverageSweep(int t, bool coverSome) {
  Fixture f = fixture(t);
  ParamTuplPool& pool = f.pool;
  // Kept from before the removals, which are expected to lower pool.nTupls; the loops must still
  // cover the full index range.
  const int64_t nTuplsOrig = pool.nTupls;
  if (coverSome) {
    for (int64_t indx = 0; indx < nTuplsOrig; indx += 3) {
      orvane::vudev::removeTupl(pool, f.paramTupl,
                                orvane::vudev::unpack(pool, f.paramTupl, indx));
    }
  }
  int64_t cov = 0;
  for (int64_t indx = 0; indx < nTuplsOrig; ++indx) {
    // Summed over all indices, the results have to come to the number of tuples still open.
    cov += orvane::vudev::checkCoverage(
        pool, f.paramTupl, orvane::vudev::unpack(pool, f.paramTupl, indx));
  }
  const std::string text = "\nError in coverage:\n  - cov:" + std::to_string(cov) +
                           "\n  - nTupls:" + std::to_string(pool.nTupls);
  ORVANE_CHECK(cov == pool.nTupls, text);
  // Rounds up, because index 0 is marked too: of 8 tuples, 0, 3 and 6 are marked, (8 + 2) / 3 = 3,
  // and 5 stay open.
  const int64_t marked = coverSome ? (nTuplsOrig + 2) / 3 : 0;
  ORVANE_CHECK(pool.nTupls == nTuplsOrig - marked, text);
}

std::vector<selfcheck::TestCase> paramTuplPoolTests() {
  std::vector<selfcheck::TestCase> tests;
  for (int t = 2; t <= 5; ++t) {
    // t is captured by value, since the bodies run after the loop has ended.
    tests.push_back({"Test unpack (t=" + std::to_string(t) + ")", [t] { unpackSweep(t); }});
  }
  for (int t = 2; t <= 5; ++t) {
    tests.push_back({"Test pack-unpack (t=" + std::to_string(t) + ")",
                     [t] { packUnpackSweep(t); }});
  }
  for (int t = 2; t <= 3; ++t) {
    const std::string strength = " (t=" + std::to_string(t) + ")";
    tests.push_back({"Test checkCoverage when no tuples have been covered" + strength,
                     [t] { coverageSweep(t, false); }});
    tests.push_back({"Test checkCoverage when some tuples have been covered" + strength,
                     [t] { coverageSweep(t, true); }});
  }
  return tests;
}

__attribute__((constructor)) void runOnLoad() {
  // The failure count is not used, so a failed check shows in the printed report and does not stop
  // the load.
  selfcheck::runSuite("ParamTuplPool Tests", paramTuplPoolTests());
}

}  // namespace
