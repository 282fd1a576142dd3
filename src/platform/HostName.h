// This computer's name on the network.
#pragma once

#include <string>

namespace plat {

// This computer's host name (empty when it cannot be determined).
std::u16string LocalHostName();

}  // namespace plat
