// A lab for discovery at scale: many controllers, each on a loopback address of its own
// (127.0.0.1, 127.0.0.2, ...), each with a full proofer table. Used by the discovery scale
// test and benchmark.
#pragma once

#include <string>

#include "SimConfig.h"

namespace sim {

// `controllers` controllers (1 to 250) named "Scale 001" ..., each with `proofersEach`
// protocol-17 proofers (1 to 7) named "P1" ...; no announcements, so only discovery
// requests find them.
SimConfig ScaleLab(int controllers, int proofersEach);
// The full proofer name of proofer `p` (from 0) of controller `c` (from 0) in that lab.
std::string ScaleLabProoferName(int c, int p);

}  // namespace sim
