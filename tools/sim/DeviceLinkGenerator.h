// Colour tables a protocol-16 proofer's UI service sends: ICC device links CMYK to CMYK
// (src/components/README.md), made with LittleCMS.
//
//   "identity"  four identity curves
//   "curves"    per-channel tone curves out = in ^ gamma
//   "gcr"       a 17-point CLUT that replaces part of the grey of C, M and Y with K
//   "profiles"  the conversion from one CMYK output profile to another (by default two of
//               ghostscript's profiles, package libgs10-common; for the demo)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Xml.h"

namespace sim {

inline constexpr char kGhostscriptCmykSource[] =
    "/usr/share/color/icc/ghostscript/default_cmyk.icc";
inline constexpr char kGhostscriptCmykTarget[] = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

struct DeviceLinkConfig {
    std::string link = "identity";
    std::array<double, 4> gamma{1.0, 1.0, 1.0, 1.0};  // "curves"
    double gcr = 0.5;                                 // "gcr": share of the grey replaced, 0-1
    std::string source = kGhostscriptCmykSource;      // "profiles"
    std::string target = kGhostscriptCmykTarget;
    int intent = 0;       // "profiles": 0 perceptual, 1 relative, 2 saturation, 3 absolute
    std::u16string guid;  // the table's GUID in the UI answer (empty: none)
};

// <ColorTable link="identity|curves|gcr|profiles" gamma="1 1.1 1.2 0.9" gcr="0.5"
//   source="path" target="path" intent="perceptual" guid="{...}"/> (attributes optional).
// Throws ConfigError.
DeviceLinkConfig ParseDeviceLinkConfig(const plat::XmlElement& element);

// The link's bytes. Throws std::runtime_error when LittleCMS cannot make it (for "profiles":
// a profile that cannot be read or is not a CMYK output profile).
std::vector<uint8_t> GenerateDeviceLink(const DeviceLinkConfig& config);

}  // namespace sim
