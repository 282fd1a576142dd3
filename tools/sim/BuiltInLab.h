// The lab the simulator runs without a configuration file: a protocol-17 controller with a
// contone and a halftone proofer and one phantom proofer, and a protocol-16 controller
// without a proofer table that is its own proofer.
#pragma once

#include <string_view>

#include "SimConfig.h"

namespace sim {

// The lab as a configuration file (what --print-lab writes).
std::string_view BuiltInLabText();
SimConfig BuiltInLab();

}  // namespace sim
