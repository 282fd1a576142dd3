/*
 * Collects rows as text and prints them as aligned columns. The header count fixes the number of
 * columns: AddRow fits each row to it, and Print relies on that when it measures all cells before
 * writing the first line. PrintRow then writes header, rule and rows with the same widths.
 */
#include "Table.h"

#include <algorithm>

namespace cli {
namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t Width(const std::string& text) {
    // The bytes C3 A9 of "é" count as one, because A9 has the form 10xxxxxx.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void PrintRow(std::ostream& out, const std::string& indent, const std::vector<std::string>& cells,
              const std::vector<size_t>& widths) {
    std::string line = indent;
    for (size_t i = 0; i < widths.size(); ++i) {
        const std::string& cell = i < cells.size() ? cells[i] : std::string();
        line += cell;
        // The gap is the unused width plus two: "ab" in a column of 5 gets 5 spaces. The width
        // must not be below the cell's, or the unsigned subtraction would wrap. The last column
        // gets no padding, so lines have no added trailing spaces.
        if (i + 1 < widths.size())
            line.append(widths[i] - Width(cell) + 2, ' ');
    }
    out << line << '\n';
}

}  // namespace

CTable::CTable(std::vector<std::string> headers) : m_headers(std::move(headers)) {}

void CTable::AddRow(std::vector<std::string> cells) {
    // Missing cells become empty and surplus ones are dropped.
    cells.resize(m_headers.size());
    m_rows.push_back(std::move(cells));
}

void CTable::Print(std::ostream& out, const std::string& indent) const {
    std::vector<size_t> widths;
    for (const auto& header : m_headers)
        widths.push_back(Width(header));
    for (const auto& row : m_rows) {
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Width(row[i]));
    }
    PrintRow(out, indent, m_headers, widths);
    std::vector<std::string> rule;
    for (const size_t width : widths)
        rule.emplace_back(width, '-');
    PrintRow(out, indent, rule, widths);
    for (const auto& row : m_rows)
        PrintRow(out, indent, row, widths);
}

}  // namespace cli
