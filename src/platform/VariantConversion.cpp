/*
 * Turns attribute texts into typed values by parsing them with the plat helpers first and
 * narrowing or testing the result afterwards; a text that does not fit throws a failure code, so
 * no default value is ever returned.
 */
#include "platform/VariantConversion.h"

#include <limits>
#include <optional>

#include "platform/Text.h"

namespace {

template <class T>
T WholeNumber(std::u16string_view in_sText) {
    const std::optional<int64_t> value = plat::ParseInt(in_sText);
    if (!value)
        throw plat::CComError(DISP_E_TYPEMISMATCH);
    // The comparison is made in 64 bits, so "4294967295" passes for uint32_t and overflows for
    // int32_t.
    if (*value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
        throw plat::CComError(DISP_E_OVERFLOW);
    return static_cast<T>(*value);
}

}  // namespace

bool VariantTextToBool(std::u16string_view in_sText) {
    if (plat::EqualsNoCase(in_sText, u"true"))
        return true;
    if (plat::EqualsNoCase(in_sText, u"false"))
        return false;
    // Numbers are tried after the two words: "0.0" gives false, "-2" true.
    if (const std::optional<double> number = plat::ParseDouble(in_sText))
        return *number != 0.0;
    throw plat::CComError(DISP_E_TYPEMISMATCH);
}

int32_t VariantTextToInt32(std::u16string_view in_sText) {
    return WholeNumber<int32_t>(in_sText);
}

uint32_t VariantTextToUInt32(std::u16string_view in_sText) {
    return WholeNumber<uint32_t>(in_sText);
}

double VariantTextToDouble(std::u16string_view in_sText) {
    if (const std::optional<double> value = plat::ParseDouble(in_sText))
        return *value;
    throw plat::CComError(DISP_E_TYPEMISMATCH);
}
