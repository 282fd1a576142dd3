/*
 * Checks a requested resolution against the media's and derives a profile's display name, keeping
 * no state between calls.
 */
#include "jobs/ProofRequestCommon.h"

#include <cmath>

#include "frame/Exception.h"
#include "frame/Logging.h"
#include "support/FileUtilities.h"

namespace {

constexpr double kMillimetresPerInch = 25.4;

[[noreturn]] void RefuseResolution() {
    LOG_ERROR(u"Invalid resolution");
    throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, u"Invalid resolution");
}

// Rounds a resolution to whole dots as the check compares them (kept as a double, so no
// value is out of range).
double WholeDots(double in_dValue) {
    // Adding a half and cutting rounds positive values to the nearest whole: 2539.6 becomes
    // 2540.1, then 2540.
    return std::trunc(in_dValue + 0.5);
}

}  // namespace

void CheckRequestedResolution(const CProofSettings& in_settings, const MediaResolution& in_media) {
    const CProofSettings& p = in_settings;
    // A media resolution the clip rectangle cannot be divided by is refused as well.
    const auto usable = [](double in_dDots) { return std::isfinite(in_dDots) && in_dDots > 0; };
    // Tested before the early return below, so an unusable media resolution is refused even when
    // the host requested none.
    if (!usable(in_media.dWidth) || !usable(in_media.dHeight))
        RefuseResolution();
    if (p.ResolutionWidth == kResolutionNotGiven)
        return;
    if (!std::isfinite(p.ResolutionWidth) || !std::isfinite(p.ResolutionHeight))
        RefuseResolution();
    // Both directions must agree after scaling. With 100 dots per millimetre and factor 25.4 the
    // width becomes 2540, which matches a 2540 dpi media.
    const auto matches = [&](double in_dFactor) {
        return WholeDots(p.ResolutionWidth * in_dFactor) == WholeDots(in_media.dWidth) &&
               WholeDots(p.ResolutionHeight * in_dFactor) == WholeDots(in_media.dHeight);
    };
    if (p.ResolutionUnits != TavrinUnits::Millimeters) {
        if (matches(1.0))
            return;
    } else if (matches(kMillimetresPerInch)) {
        return;
    } else if (matches(0.03937007874015748)) {
        // The factor tried here is 1/25.4: a request of 64516 gives 2540. It is tried last, so a
        // correct value per millimetre passes without the warning.
        LOG_WARNING(u"Requested resolution ", p.ResolutionWidth, u" x ", p.ResolutionHeight,
                    u" per millimetre matches the media only when taken as dots per inch "
                    u"divided by 25.4; accepted");
        return;
    }
    RefuseResolution();
}

std::u16string FriendlyProfileName(const std::u16string& in_sPath) {
    std::u16string sName = GetFileName(in_sPath);
    if (sName.empty()) {
        // Without a backslash the whole path serves as the name; a path that ends in one gives an
        // empty name.
        const size_t nSlash = in_sPath.rfind(u'\\');
        sName = nSlash == std::u16string::npos ? in_sPath : in_sPath.substr(nSlash + 1);
    }
    return sName;
}
