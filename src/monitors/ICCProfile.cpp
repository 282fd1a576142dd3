#include "monitors/ICCProfile.h"

#include <tuple>

#include "monitors/MediaConfiguration.h"

bool CICCProfile::DiffersFrom(const CICCProfile& in_other) const {
    const auto compared = [](const CICCProfile& p) {
        return std::tie(p.m_sDescription, p.m_sMediaName, p.m_sUsageComment, p.m_nOutput);
    };
    return compared(*this) != compared(in_other);
}

bool CICCProfile::AppliesTo(const CMediaConfiguration& in_mediaConfiguration) const {
    if (m_bHasMediaConfigurationGuid) {
        return plat::IsNilGuid(m_mediaConfigurationGuid) ||
               m_mediaConfigurationGuid == in_mediaConfiguration.m_guid;
    }
    return m_sMediaName == kAnyMedia || m_sMediaName == in_mediaConfiguration.m_sFriendlyName;
}
