// Umbrella header of the native test-suite core (no Python types).
//   TestSuite (rows, inverted index, window, counter)   test_suite.hpp
//   UncovWalk, UncovWalkLazy, CandidateWalk              uncov_walk.hpp
#pragma once

#include "kern_ts/test_suite.hpp"
#include "kern_ts/uncov_walk.hpp"
