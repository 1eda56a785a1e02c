// Registers the default pool's functions in the module kern_pool_mngr.
#pragma once

#include "orvane_native/frame.hpp"

void registerTuplePool(orvane::native::py::Module& km);
