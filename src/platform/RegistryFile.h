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
// A UTF-8 byte order mark, or a UTF-16LE file with its byte order mark, is accepted. When a
// name occurs twice the later line wins. A line that cannot be read carries no value but is
// never lost: like comment lines and section lines after the first, it is kept (RegKeptLine)
// and written again as it was, in its place before the value that followed it.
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

// Lines of a values file that carry no value and are written again as they were: a comment,
// a section line after the first, or a line that cannot be read (a hexadecimal value that
// went on over several lines stays one piece, its lines joined by "\n"). The text is the
// line's bytes as they were, a "\r" of a "\r\n" line end included.
struct RegKeptLine {
    std::string text;
    // The value that followed it (compared without regard to case); it stands before that
    // value again, or at the end of the file when there was none or the value is gone.
    std::u16string before;
    bool hasBefore = false;
    bool unreadable = false;  // false: a comment or section line
    size_t lineNumber = 0;    // of its first line, from 1
};

struct RegFile {
    std::vector<RegEntry> entries;
    std::vector<RegKeptLine> kept;
};

// Name of the values file inside a key's folder.
inline constexpr const char* kRegistryValuesFileName = ".values.reg";

RegFile ReadRegistryFile(std::string_view bytes);
// The values alone.
std::vector<RegEntry> ParseRegistryFile(std::string_view bytes);

// The whole file: header line, blank line, "[" + section + "]", one line per value, with the
// kept lines in their places.
std::string FormatRegistryFile(std::u16string_view section, const std::vector<RegEntry>& entries,
                               const std::vector<RegKeptLine>& kept = {});

// The data of a REG_SZ value: the text in UTF-16LE with its terminating NUL.
std::vector<uint8_t> StringValueData(std::u16string_view text);

// True when the name can be written to a values file and read back unchanged (no NUL, no
// line break, no lone surrogate).
bool IsStorableValueName(std::u16string_view name);

}  // namespace plat
