// A plain text table: a header row, a rule, then the rows, columns padded to their widest
// cell (counted in characters, not bytes).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

class CTable {
  public:
    explicit CTable(std::vector<std::string> headers);

    void AddRow(std::vector<std::string> cells);
    bool Empty() const { return m_rows.empty(); }
    void Print(std::ostream& out, const std::string& indent = "  ") const;

  private:
    std::vector<std::string> m_headers;
    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace cli
