/*
 * Compares two layouts through tuples of references built by one lambda, so both sides list the
 * same fields in order.
 */
#include "monitors/Layout.h"

#include <tuple>

bool CLayout::DiffersFrom(const CLayout& in_other) const {
    const auto compared = [](const CLayout& l) {
        return std::tie(l.m_sName, l.m_dCellWidth, l.m_dCellHeight, l.m_nUnits, l.m_bAllowTiling,
                        l.m_bAllowOffset, l.m_bAllowImpositions, l.m_bIsCertifiable,
                        l.m_bRequiresProfileInfo);
    };
    return compared(*this) != compared(in_other);
}
