// Engine of `Cadical` and `Cadical152`: CaDiCaL 1.5.3 through its public
// incremental interface. What that interface cannot express soundly
// (propagation under assumptions, decision flags, random decisions, the
// conflict count, options after the first clause) throws
// `Unsupported` naming the operation and `label`.
#pragma once

#include <memory>
#include <string>

#include "engine.hpp"

namespace zelkor {

std::unique_ptr<Engine> make_cadical_engine(const std::string& label);

}  // namespace zelkor
