/*
 * Compares two profiles through tuples of references, so no text is copied for the comparison.
 */
#include "monitors/ICCProfile.h"

#include <tuple>

bool CICCProfile::DiffersFrom(const CICCProfile& in_other) const {
    const auto compared = [](const CICCProfile& p) {
        return std::tie(p.m_sDescription, p.m_sMediaName, p.m_sUsageComment, p.m_nOutput);
    };
    return compared(*this) != compared(in_other);
}
