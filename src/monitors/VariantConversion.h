// The controllers' answers carry typed values as attribute texts; they are taken the way a
// variant conversion takes them, with its failure codes.
#pragma once

#include <string_view>

#include "platform/Errors.h"

inline constexpr plat::HRESULT DISP_E_TYPEMISMATCH = plat::MakeHResult(0x80020005u);
inline constexpr plat::HRESULT DISP_E_OVERFLOW = plat::MakeHResult(0x8002000Au);

// A boolean: true / false in any letter case, or a number (0 false). Anything else throws
// plat::CComError(DISP_E_TYPEMISMATCH).
bool VariantTextToBool(std::u16string_view in_sText);
