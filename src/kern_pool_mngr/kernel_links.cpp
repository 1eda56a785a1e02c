/*
 * Turns the enumeration kernel's walks over positions and value ranges into parameter and value
 * tuples. ParamTuplWalk stands on its first tuple once built, whereas ValTuplWalk needs a call of
 * next() before current() is read.
 */
#include "kernel_links.hpp"

namespace orvane::vudev {

namespace {

std::vector<int64_t> startPositions(const kern_tupls::ParamOrder& order, int64_t t,
                                    const std::vector<int64_t>& start) {
  // An open start gives no positions, which leaves the walk at its beginning.
  if (kern_tupls::isOpen(start)) return {};
  return kern_tupls::boundPositions(start, order, t, "start parameter tuple");
}

}  // namespace

ParamTuplWalk::ParamTuplWalk(const std::vector<int64_t>& domains, int64_t t,
                             const std::vector<int64_t>& start)
    : order_(domains, true),
      walk_(order_.size(), t, startPositions(order_, t, start), {}) {
  load();
}

void ParamTuplWalk::load() {
  const auto& positions = walk_.positions();
  curr_.resize(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) curr_[i] = order_.params[positions[i]];
}

bool ParamTuplWalk::next() {
  // At the end curr_ is left alone and still holds the last tuple.
  if (walk_.atEnd() || !walk_.advance()) return false;
  load();
  return true;
}

ValTuplWalk::ValTuplWalk(const std::vector<int64_t>& domains,
                         const std::vector<int64_t>& paramTupl) {
  std::vector<int64_t> maxVals(paramTupl.size());
  // The odometer takes inclusive maxima: a domain of 3 gives 2.
  for (size_t i = 0; i < paramTupl.size(); ++i) maxVals[i] = domains[paramTupl[i]] - 1;
  walk_.reset(maxVals, nullptr, nullptr);
}

}  // namespace orvane::vudev
