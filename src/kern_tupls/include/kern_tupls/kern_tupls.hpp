// Umbrella header of the tuple-enumeration core (no Python types).
//   ParamOrder / argsortFunc / setSeq   param_order.hpp
//   MaskWalk (bitmask combination order) mask_walk.hpp
//   ValueWalk (value-tuple odometer)     value_walk.hpp
//   ChunkWalk (chunk boundaries)         chunk_walk.hpp
//   nextLexCombination (k of m, lex.)    lex_combination.hpp
//   nCr, satMul (saturating counts)      orvane_native/arith.hpp
#pragma once

#include "kern_tupls/chunk_walk.hpp"
#include "kern_tupls/lex_combination.hpp"
#include "kern_tupls/mask_walk.hpp"
#include "kern_tupls/param_order.hpp"
#include "kern_tupls/value_walk.hpp"
#include "orvane_native/arith.hpp"

namespace kern_tupls {
using orvane::native::nCr;
}
