// The layering check: every #include "..." of src/, tools/ and fuzz/ against the table of
// allowed folder dependencies (src/layers.txt).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace layers {

// The table: one row per folder with the folders it may include, and the single includes
// allowed beside it (each with its reason).
struct Table {
    struct Row {
        std::string folder;                // "src/frame", "tools/sim", "fuzz"
        std::vector<std::string> allowed;  // folders, or "src/*"
    };
    struct Exception {
        std::string file;      // "src/x/A.cpp"
        std::string included;  // "src/y/B.h"
        std::string reason;
    };
    std::vector<Row> rows;
    std::vector<Exception> exceptions;
    // Lines that could not be read, as "layers.txt:<line>: <text>".
    std::vector<std::string> errors;

    static Table Parse(const std::string& text);
    const Row* Find(const std::string& folder) const;
};

// The result of one check: the forbidden includes and what else kept the check from passing,
// one text each ("<file>:<line>: ..."), and the exceptions that were used.
struct Result {
    std::vector<std::string> violations;
    std::vector<std::string> exceptionsUsed;
    size_t includesChecked = 0;
};

// Checks every source file (.h .hpp .c .cc .cpp and their .in templates) below
// root/src, root/tools and root/fuzz.
Result Check(const std::filesystem::path& root, const Table& table);

}  // namespace layers
