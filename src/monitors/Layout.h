// One layout (sheet template) of a proofer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Guid.h"

class CLayout {
  public:
    const plat::GUID& Key() const { return m_guid; }

    // True when any compared field differs: name, cell size, units and the five flags
    // (texts exactly, doubles by exact equality).
    bool DiffersFrom(const CLayout& in_other) const;
    bool operator==(const CLayout&) const = default;  // every field

    plat::GUID m_guid{};
    std::u16string m_sName;
    double m_dCellWidth = 0.0;   // inches
    double m_dCellHeight = 0.0;  // inches
    uint32_t m_nUnits = 0;       // always 0: inches
    bool m_bAllowTiling = false;
    bool m_bAllowOffset = false;
    bool m_bAllowImpositions = false;
    bool m_bIsCertifiable = false;
    bool m_bRequiresProfileInfo = false;  // internal only; not handed to the host
};
