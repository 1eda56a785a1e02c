// What the pool managers use of the other kernels: the embedded test suite
// and the two enumerations (parameter tuples in bitmask combination order
// over the parameters by descending domain size, and the value odometer).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kern_ts/test_suite.hpp"
#include "kern_tupls/kern_tupls.hpp"

namespace orvane::vudev {

using SuiteRef = std::shared_ptr<kern_ts::TestSuite>;

// Printed once by each manager when its parameter-tuple enumeration ends.
inline constexpr const char* kNoMoreTuplesLine = "c [KernPoolManager] No more unseen tuples";

inline SuiteRef newSuite(const std::vector<int64_t>& domains) {
  return std::make_shared<kern_ts::TestSuite>(domains, false);
}

// Parameter t-tuples from `start` (a tuple in any order, or [-1] for the
// first) to the last one; current() lists them in enumeration order.
class ParamTuplWalk {
 public:
  ParamTuplWalk(const std::vector<int64_t>& domains, int64_t t,
                const std::vector<int64_t>& start);
  const std::vector<int64_t>& current() const { return curr_; }
  // Moves to the next parameter tuple; false after the last.
  bool next();

 private:
  void load();
  kern_tupls::ParamOrder order_;
  kern_tupls::MaskWalk walk_;
  std::vector<int64_t> curr_;
};

// Every value tuple of a parameter tuple, its first parameter fastest.
class ValTuplWalk {
 public:
  ValTuplWalk(const std::vector<int64_t>& domains, const std::vector<int64_t>& paramTupl);
  const std::vector<int64_t>& current() const { return walk_.current(); }
  // Moves to the next value tuple (the first call gives the first); false at the end.
  bool next() { return walk_.next(); }

 private:
  kern_tupls::ValueWalk walk_;
};

}  // namespace orvane::vudev
