// tavrin-sim --write-components DIR: the screen tiles and colour table of every protocol-16
// proofer of a configuration, as files to look at or to serve elsewhere.
#pragma once

#include <ostream>
#include <string>

#include "SimConfig.h"

namespace sim {

// Writes DIR/<controller>_<proofer>.screentiles.xml (the "ScreenTiles" element as a document)
// and DIR/<controller>_<proofer>.colortable.icc (the device link) for each protocol-16
// proofer, characters other than letters, digits, "-" and "." written as "_"; one line per
// file to `report`. Throws std::runtime_error.
void WriteComponentFiles(const SimConfig& config, const std::string& dir, std::ostream& report);

}  // namespace sim
