/*
 * Turns an attribute text into a truth value, words before numbers: "TRUE" and "0.5" give true,
 * "0" false, "yes" throws.
 */
#include "monitors/VariantConversion.h"

#include <optional>

#include "platform/Text.h"

bool VariantTextToBool(std::u16string_view in_sText) {
    if (plat::EqualsNoCase(in_sText, u"true"))
        return true;
    if (plat::EqualsNoCase(in_sText, u"false"))
        return false;
    if (const std::optional<double> number = plat::ParseDouble(in_sText))
        return *number != 0.0;
    throw plat::CComError(DISP_E_TYPEMISMATCH);
}
