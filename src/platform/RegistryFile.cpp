#include "platform/RegistryFile.h"

#include <optional>

#include "platform/Text.h"

namespace plat {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Hexadecimal data is wrapped before this column, as a registry export does.
constexpr size_t kWrapColumn = 78;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    return TrimLeft(TrimRight(s));
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1 to 8 hexadecimal digits, nothing else.
std::optional<uint32_t> ParseHex32(std::string_view s) {
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : s) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return value;
}

// "01,02, ab" -> bytes; blanks around each byte and one trailing comma are accepted.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view s) {
    std::vector<uint8_t> bytes;
    s = Trim(s);
    if (s.empty())
        return bytes;
    while (true) {
        const size_t comma = s.find(',');
        const std::string_view token = Trim(s.substr(0, comma));
        if (token.empty()) {
            // Only a trailing comma may leave an empty piece.
            if (comma == std::string_view::npos && !bytes.empty())
                return bytes;
            return std::nullopt;
        }
        if (token.size() > 2)
            return std::nullopt;
        const auto value = ParseHex32(token);
        if (!value)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*value));
        if (comma == std::string_view::npos)
            return bytes;
        s.remove_prefix(comma + 1);
    }
}

// A quoted text starting at s[0] == '"'. On success `s` is left after the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& s) {
    std::string out;
    size_t i = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return std::nullopt;
}

bool RoundTripsThroughUtf8(std::u16string_view text) {
    return Utf8ToUtf16(Utf16ToUtf8(text)) == text;
}

// The text of a REG_SZ that can be written as "text": exactly one NUL, at the end, and
// nothing a line of the file cannot carry.
std::optional<std::u16string> CleanStringText(const RegValue& value) {
    const auto& d = value.data;
    if (value.type != REG_SZ || d.size() < 2 || d.size() % 2 != 0)
        return std::nullopt;
    std::u16string text;
    text.reserve(d.size() / 2);
    for (size_t i = 0; i + 1 < d.size(); i += 2)
        text.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
    if (text.back() != 0)
        return std::nullopt;
    text.pop_back();
    for (char16_t c : text) {
        if (c == 0 || c == u'\r' || c == u'\n')
            return std::nullopt;
    }
    if (!RoundTripsThroughUtf8(text))
        return std::nullopt;
    return text;
}

std::string Escape(std::u16string_view text) {
    std::string out;
    for (char c : Utf16ToUtf8(text)) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// One value that follows "name=": fills `value`, false when the text is not a value.
bool ParseValueText(std::string_view text, RegValue& value) {
    if (!text.empty() && text.front() == '"') {
        const auto s = ParseQuoted(text);
        if (!s || !Trim(text).empty())
            return false;
        value.type = REG_SZ;
        value.data = StringValueData(Utf8ToUtf16(*s));
        return true;
    }
    if (text.substr(0, 6) == "dword:") {
        const auto number = ParseHex32(Trim(text.substr(6)));
        if (!number)
            return false;
        value.type = REG_DWORD;
        value.data = {static_cast<uint8_t>(*number), static_cast<uint8_t>(*number >> 8),
                      static_cast<uint8_t>(*number >> 16), static_cast<uint8_t>(*number >> 24)};
        return true;
    }
    uint32_t type = REG_BINARY;
    if (text.substr(0, 4) == "hex:") {
        text.remove_prefix(4);
    } else if (text.substr(0, 4) == "hex(") {
        const size_t close = text.find("):");
        if (close == std::string_view::npos)
            return false;
        const auto number = ParseHex32(text.substr(4, close - 4));
        if (!number)
            return false;
        type = *number;
        text.remove_prefix(close + 2);
    } else {
        return false;
    }
    auto bytes = ParseHexBytes(text);
    if (!bytes)
        return false;
    value.type = type;
    value.data = std::move(*bytes);
    return true;
}

// The file's text as UTF-8 (a UTF-16LE file is converted, a byte order mark dropped).
std::string DecodeFileText(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        std::u16string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                 (static_cast<uint8_t>(bytes[i + 1]) << 8)));
        }
        return Utf16ToUtf8(text);
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return std::string(bytes);
}

// The lines of the text without their "\n" (a "\r" before it stays with the line, so a kept
// line is written back byte for byte).
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool IsHeaderLine(std::string_view line) {
    return line == kHeader || line == "REGEDIT4";
}

void AddEntry(std::vector<RegEntry>& entries, RegEntry entry) {
    for (auto& e : entries) {
        if (EqualsNoCase(e.name, entry.name)) {
            e = std::move(entry);
            return;
        }
    }
    entries.push_back(std::move(entry));
}

void AppendHexData(std::string& out, std::string line, const std::vector<uint8_t>& data) {
    static const char kDigits[] = "0123456789abcdef";
    size_t onLine = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        std::string piece{kDigits[data[i] >> 4], kDigits[data[i] & 0xF]};
        if (i + 1 < data.size())
            piece.push_back(',');
        if (onLine > 0 && line.size() + piece.size() > kWrapColumn) {
            out += line;
            out += "\\\n";
            line = "  ";
            onLine = 0;
        }
        line += piece;
        ++onLine;
    }
    out += line;
    out += '\n';
}

}  // namespace

RegFile ReadRegistryFile(std::string_view bytes) {
    const std::string text = DecodeFileText(bytes);
    const auto lines = SplitLines(text);
    RegFile file;
    // Kept lines that wait for the value after them.
    size_t unanchored = 0;
    const auto keep = [&](size_t first, size_t last, bool unreadable) {
        std::string kept(lines[first]);
        for (size_t j = first + 1; j <= last; ++j) {
            kept += '\n';
            kept += lines[j];
        }
        file.kept.push_back(RegKeptLine{std::move(kept), {}, false, unreadable, first + 1});
    };
    // Blank lines, and one header line and then one section line (the key's) before
    // anything else, are written anew.
    bool headerSeen = false;
    bool preamble = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t first = i;
        std::string_view line = Trim(lines[i]);
        if (line.empty())
            continue;
        if (preamble && !headerSeen && IsHeaderLine(line)) {
            headerSeen = true;
            continue;
        }
        const bool section = preamble && line.front() == '[';
        preamble = false;
        if (section)
            continue;
        // Comments, further section lines and headers carry no value but are kept.
        if (line.front() == ';' || line.front() == '[' || IsHeaderLine(line)) {
            keep(first, i, false);
            continue;
        }
        RegEntry entry;
        bool readable = true;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            const auto name = ParseQuoted(line);
            readable = name.has_value();
            if (readable)
                entry.name = Utf8ToUtf16(*name);
        } else {
            readable = false;
        }
        line = TrimLeft(line);
        readable = readable && !line.empty() && line.front() == '=';
        std::string valueText(readable ? TrimLeft(line.substr(1)) : std::string_view());
        // Hexadecimal data may go on over the following lines after a trailing backslash; a
        // blank line ends it.
        if (readable && valueText.substr(0, 3) == "hex") {
            while (!valueText.empty() && valueText.back() == '\\' && i + 1 < lines.size() &&
                   !Trim(lines[i + 1]).empty()) {
                valueText.pop_back();
                valueText += Trim(lines[++i]);
            }
        }
        if (!readable || !ParseValueText(valueText, entry.value)) {
            keep(first, i, true);
            continue;
        }
        for (; unanchored < file.kept.size(); ++unanchored) {
            file.kept[unanchored].before = entry.name;
            file.kept[unanchored].hasBefore = true;
        }
        AddEntry(file.entries, std::move(entry));
    }
    return file;
}

std::vector<RegEntry> ParseRegistryFile(std::string_view bytes) {
    return ReadRegistryFile(bytes).entries;
}

std::string FormatRegistryFile(std::u16string_view section, const std::vector<RegEntry>& entries,
                               const std::vector<RegKeptLine>& kept) {
    std::string out(kHeader);
    out += "\n\n[";
    out += Utf16ToUtf8(section);
    out += "]\n";
    std::vector<bool> written(kept.size(), false);
    const auto writeKept = [&](size_t k) {
        written[k] = true;
        out += kept[k].text;
        out += '\n';
        // A kept line that ends in a backslash never takes the next line with it.
        const std::string_view last = TrimRight(kept[k].text);
        if (!last.empty() && last.back() == '\\')
            out += '\n';
    };
    for (const auto& e : entries) {
        for (size_t k = 0; k < kept.size(); ++k) {
            if (!written[k] && kept[k].hasBefore && EqualsNoCase(kept[k].before, e.name))
                writeKept(k);
        }
        std::string line = e.name.empty() ? std::string("@") : "\"" + Escape(e.name) + "\"";
        line += '=';
        const RegValue& v = e.value;
        if (auto text = CleanStringText(v)) {
            out += line + "\"" + Escape(*text) + "\"\n";
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            const uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                               (static_cast<uint32_t>(v.data[3]) << 24);
            out += line + "dword:" + Utf16ToUtf8(ToHexU16(n, 8, false)) + "\n";
        } else if (v.type == REG_BINARY) {
            AppendHexData(out, line + "hex:", v.data);
        } else {
            AppendHexData(out, line + "hex(" + Utf16ToUtf8(ToHexU16(v.type)) + "):", v.data);
        }
    }
    // Lines whose value is gone, and those after the last value, in their order.
    for (size_t k = 0; k < kept.size(); ++k) {
        if (!written[k])
            writeKept(k);
    }
    out += '\n';
    return out;
}

std::vector<uint8_t> StringValueData(std::u16string_view text) {
    std::vector<uint8_t> data;
    data.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        data.push_back(static_cast<uint8_t>(c & 0xFF));
        data.push_back(static_cast<uint8_t>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

bool IsStorableValueName(std::u16string_view name) {
    for (char16_t c : name) {
        if (c == 0 || c == u'\r' || c == u'\n')
            return false;
    }
    return RoundTripsThroughUtf8(name);
}

}  // namespace plat
