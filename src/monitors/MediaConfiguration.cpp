/*
 * Guards the resolution of a media configuration and tells whether two configurations differ in
 * their compared fields.
 */
#include "monitors/MediaConfiguration.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "frame/Logging.h"
#include "platform/Errors.h"

namespace {

bool IsUsableResolution(double in_dValue) {
    // The finite test is needed beside the sign test, because positive infinity is also greater
    // than zero.
    return std::isfinite(in_dValue) && in_dValue > 0.0;
}

}  // namespace

void CMediaConfiguration::SetResolution(double in_dWidth, double in_dHeight) {
    // Both values are checked before either is stored, so 600 by 0 throws and keeps the old pair.
    if (!IsUsableResolution(in_dWidth) || !IsUsableResolution(in_dHeight)) {
        LOG_DEBUG("Invalid resolution ", in_dWidth, "X", in_dHeight);
        throw plat::CComError(plat::E_INVALIDARG);
    }
    m_dResWidth = in_dWidth;
    m_dResHeight = in_dHeight;
}

bool CMediaConfiguration::DiffersFrom(const CMediaConfiguration& in_other) const {
    const auto compared = [](const CMediaConfiguration& mc) {
        return std::tie(mc.m_sFriendlyName, mc.m_sInk, mc.m_sMedia, mc.m_sScreening,
                        mc.m_bIsCalibrated, mc.m_bIsCertified, mc.m_dResWidth, mc.m_dResHeight,
                        mc.m_nResolutionUnits, mc.m_bResFastScanIsWidth, mc.m_sColorSpace);
    };
    return compared(*this) != compared(in_other);
}
