// Engine of `Glucose41`: MiniSat 2.2 core solver, subclassed to reach the
// trail, unit propagation, decision flags, saved phases and the random seed.
#pragma once

#include <memory>

#include "engine.hpp"

namespace zelkor {

std::unique_ptr<Engine> make_minisat_engine();

}  // namespace zelkor
