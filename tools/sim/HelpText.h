// The long part of tavrin-sim --help: the configuration format, the built-in lab, the
// control channel and the fault switches.
#pragma once

#include <string_view>

namespace sim {

std::string_view HelpText();

}  // namespace sim
