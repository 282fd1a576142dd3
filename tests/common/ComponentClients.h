// The screening and colour components made and used the way a protocol-16 job does, for the
// tests of the components and of what the simulator generates for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/ComponentInterfaces.h"

namespace tavrin_test {

// The screen set of a "ScreenTiles" document, through the catalog's screening component;
// the factory's result in *hr.
plat::CCountedRef<IScreenSet> MakeScreenSet(const std::string& xml, plat::HRESULT* hr = nullptr);
plat::CCountedRef<IScreen> ScreenOf(IScreenSet* set, uint32_t plane);

// A colour table of bytes, the way a protocol-16 job makes it: written to a memory stream,
// loaded from its clone, made into a table (intent 0, options 1). The first failing result
// in *hr.
plat::CCountedRef<IColorTable> MakeColorTable(const std::vector<uint8_t>& bytes,
                                              plat::HRESULT* hr = nullptr);

// A planar 8-bit CMYK row descriptor (the layout the jobs use); the output format 5 or 37.
SColorRowDescriptor PlanarRow(const uint8_t* input, uint32_t width, uint32_t planeStride,
                              uint32_t outFormat);

}  // namespace tavrin_test
