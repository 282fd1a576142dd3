// One ICC profile a proofer offers, and the rule that says which media configurations it
// applies to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "monitors/MediaConfiguration.h"
#include "platform/Guid.h"

class CICCProfile {
  public:
    // The media name that stands for every media configuration.
    static constexpr std::u16string_view kAnyMedia = u"n/a";

    const plat::GUID& Key() const { return m_profileId; }

    // True when any compared field differs: description, mediaName, usageComment, output.
    bool DiffersFrom(const CICCProfile& in_other) const;
    bool operator==(const CICCProfile&) const = default;  // every field

    // With a media configuration guid: it equals the media configuration's guid or is nil.
    // Without one: mediaName equals the media configuration's friendlyName or is "n/a".
    bool AppliesTo(const CMediaConfiguration& in_mediaConfiguration) const {
        if (m_bHasMediaConfigurationGuid) {
            return plat::IsNilGuid(m_mediaConfigurationGuid) ||
                   m_mediaConfigurationGuid == in_mediaConfiguration.m_guid;
        }
        return m_sMediaName == kAnyMedia || m_sMediaName == in_mediaConfiguration.m_sFriendlyName;
    }

    plat::GUID m_profileId{};
    std::u16string m_sDescription;
    plat::GUID m_mediaConfigurationGuid{};  // meaningful only with the flag below
    bool m_bHasMediaConfigurationGuid = false;
    std::u16string m_sMediaName;
    std::u16string m_sUsageComment;  // empty when not given
    uint32_t m_nOutput = 0;          // 1 for an output profile
};
