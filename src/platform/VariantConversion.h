// Typed values carried as attribute texts of received documents, taken the way a variant
// conversion takes them, with its failure codes (raised as plat::CComError).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Errors.h"
#include "platform/Xml.h"

inline constexpr plat::HRESULT DISP_E_TYPEMISMATCH = plat::MakeHResult(0x80020005u);
inline constexpr plat::HRESULT DISP_E_OVERFLOW = plat::MakeHResult(0x8002000Au);

// A boolean: true / false in any letter case, or a number (0 false). Anything else throws
// plat::CComError(DISP_E_TYPEMISMATCH).
bool VariantTextToBool(std::u16string_view in_sText);
// A whole decimal number in the type's range: DISP_E_TYPEMISMATCH for a text that is not
// one, DISP_E_OVERFLOW for one outside the range.
int32_t VariantTextToInt32(std::u16string_view in_sText);
uint32_t VariantTextToUInt32(std::u16string_view in_sText);
// A decimal number: DISP_E_TYPEMISMATCH for a text that is not one.
double VariantTextToDouble(std::u16string_view in_sText);

// The text of an attribute (nullopt when it is missing), to be read at once: in place where the
// element offers AttributeView(name) (plat::XmlOutlineElement), else a copy from
// Attribute(name) (plat::XmlElement).
template <class Element>
auto AttributeValue(const Element& in_element, std::u16string_view in_sName) {
    if constexpr (requires { in_element.AttributeView(in_sName); })
        return in_element.AttributeView(in_sName);
    else
        return in_element.Attribute(in_sName);
}

// The text of an attribute that must be present, to be read at once: DISP_E_TYPEMISMATCH
// when it is missing.
template <class Element>
auto RequiredAttributeValue(const Element& in_element, std::u16string_view in_sName) {
    auto value = AttributeValue(in_element, in_sName);
    if (!value)
        throw plat::CComError(DISP_E_TYPEMISMATCH);
    return *std::move(value);
}

// The same text as a string of its own.
template <class Element>
std::u16string RequiredAttribute(const Element& in_element, std::u16string_view in_sName) {
    return std::u16string(RequiredAttributeValue(in_element, in_sName));
}
