// The values file of a settings-store key (".values.reg"): reading and writing the text of a
// registry export.
//
// Reading accepts what an administrator may write by hand: an optional header line, blank
// lines, ";" comment lines, "[...]" section lines (ignored: the key is the folder the file
// lies in), and one value per line:
//
//     "name"="text"            REG_SZ; \\ and \" stand for a backslash and a quote
//     "name"=dword:0000002f    REG_DWORD (1 to 8 hexadecimal digits)
//     "name"=hex:01,02,03      REG_BINARY
//     "name"=hex(7):41,00,\    any type N (hexadecimal), the bytes continued on the
//       00,00                  next line after a trailing backslash
//     @="text"                 the key's default value (name "")
//
// A UTF-8 byte order mark, or a UTF-16LE file with its byte order mark, is accepted. A line
// that cannot be read is skipped; when a name occurs twice the later line wins.
//
// Writing keeps every value's type and raw bytes: "text" only for a REG_SZ whose data is
// exactly a clean UTF-16 text with one terminating NUL, dword: only for a 4-byte REG_DWORD,
// hex: or hex(N): for everything else (a REG_SZ of any other shape is written as hex(1):).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace plat {

struct RegEntry {
    std::u16string name;
    RegValue value;
};

// Name of the values file inside a key's folder.
inline constexpr const char* kRegistryValuesFileName = ".values.reg";

std::vector<RegEntry> ParseRegistryFile(std::string_view bytes);

// The whole file: header line, blank line, "[" + section + "]", one line per value.
std::string FormatRegistryFile(std::u16string_view section, const std::vector<RegEntry>& entries);

// The data of a REG_SZ value: the text in UTF-16LE with its terminating NUL.
std::vector<uint8_t> StringValueData(std::u16string_view text);

// True when the name can be written to a values file and read back unchanged (no NUL, no
// line break, no lone surrogate).
bool IsStorableValueName(std::u16string_view name);

}  // namespace plat
