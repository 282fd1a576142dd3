// One media configuration of a proofer: a combination of media, ink and screening that the
// proofer is set up for, with the ids of the ICC profiles that apply to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Guid.h"

class CMediaConfiguration {
  public:
    // The identity: the key of change detection and the GUID proof requests name.
    const plat::GUID& Key() const { return m_guid; }

    // Sets the horizontal and vertical resolution in dots per inch (after any unit
    // conversion). A value that is not finite or not positive throws
    // plat::CComError(E_INVALIDARG) and leaves both values as they were, so that the
    // response readers skip the entry as corrupted.
    void SetResolution(double in_dWidth, double in_dHeight);
    double GetResWidth() const { return m_dResWidth; }
    double GetResHeight() const { return m_dResHeight; }

    // True when any compared field differs: friendlyName, ink, media, screening, the two
    // calibration flags, both resolutions, resolution units, resFastScanIsWidth and colour
    // space (texts exactly, doubles by exact equality). Guid and profile ids are not compared.
    bool DiffersFrom(const CMediaConfiguration& in_other) const;
    // Every field, guid and profile ids included.
    bool operator==(const CMediaConfiguration&) const = default;

    // The profile linking calls these for every pair of profile and media configuration.
    bool HasProfileId(const plat::GUID& in_id) const {
        return std::find(m_profileIds.begin(), m_profileIds.end(), in_id) != m_profileIds.end();
    }
    // Appends the id when it is not there yet; true when it was appended.
    bool AddProfileId(const plat::GUID& in_id) {
        if (HasProfileId(in_id))
            return false;
        m_profileIds.push_back(in_id);
        return true;
    }
    // Removes the id; true when it was there.
    bool RemoveProfileId(const plat::GUID& in_id) {
        const auto found = std::find(m_profileIds.begin(), m_profileIds.end(), in_id);
        if (found == m_profileIds.end())
            return false;
        m_profileIds.erase(std::remove(found, m_profileIds.end(), in_id), m_profileIds.end());
        return true;
    }

    plat::GUID m_guid{};
    std::u16string m_sFriendlyName;  // display name (protocol 16: the media name)
    std::u16string m_sInk;
    std::u16string m_sMedia;
    std::u16string m_sScreening;
    bool m_bIsCalibrated = false;
    bool m_bIsCertified = false;
    uint32_t m_nResolutionUnits = 0;  // always 0: per inch
    bool m_bResFastScanIsWidth = false;
    std::u16string m_sColorSpace = u"CMYK";
    std::vector<plat::GUID> m_profileIds;  // computed by the ICC profile merge

  private:
    double m_dResWidth = 0.0;   // dots per inch
    double m_dResHeight = 0.0;  // dots per inch
};
