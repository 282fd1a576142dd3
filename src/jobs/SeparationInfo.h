// What a halftone proofer is told about each separation when the proof completes: the colour
// and its screens, in the order the host gave them.
#pragma once

#include <string>
#include <vector>

struct CScreenInfo {
    std::u16string sScreenSystem;
    double dAngle = 0.0;
    double dRuling = 0.0;
    std::u16string sCurveName;
    bool bIsAM = true;

    bool operator==(const CScreenInfo&) const = default;
};

struct CSeparationInfo {
    std::u16string sColorName;
    std::vector<CScreenInfo> screens;

    bool operator==(const CSeparationInfo&) const = default;
};

using SeparationInfoList = std::vector<CSeparationInfo>;
