/*
 * Checks that the quoted includes in src, tools and fuzz keep to a table saying which folder may
 * include which. Table::Parse turns the table's text into rows, exceptions and errors; Check then
 * walks the sources, resolves each include to a file of the tree and compares the two folders. A
 * bad table line does not stop the parse: its error is kept in the table, and Check reports it
 * ahead of its own violations.
 */
#include "layering/LayerCheck.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

namespace layers {
namespace fs = std::filesystem;

namespace {

// Used only in messages; Parse gets the table as text, so changing this does not change what is
// read.
const char* const kTableName = "src/layers.txt";

// "\r" is in the set so that a table with CRLF line ends parses the same. Blank text has to return
// early, since substr would throw on npos.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The name of an #include "..." line (blanks allowed around "#"); nullopt for other lines.
std::optional<std::string> IncludedName(const std::string& line) {
    // Works on one line of text with no preprocessor, so an include inside an inactive #if block
    // counts too.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#')
        return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    constexpr std::string_view kInclude = "include";
    if (i == std::string::npos || line.compare(i, kInclude.size(), kInclude) != 0)
        return std::nullopt;
    i = line.find_first_not_of(" \t", i + kInclude.size());
    // Turns away <...> includes, and also #include_next, where "_" follows the matched "include".
    if (i == std::string::npos || line[i] != '"')
        return std::nullopt;
    const size_t end = line.find('"', i + 1);
    if (end == std::string::npos || end == i + 1)
        return std::nullopt;
    return line.substr(i + 1, end - i - 1);
}

// "exception <file> -> <included file>: <why>"
std::optional<Table::Exception> ParseException(const std::string& entry) {
    std::istringstream in(entry);
    std::string keyword, file, arrow, included;
    // The colon must touch the included file: "a.cpp -> b.h: why" parses, "a.cpp -> b.h : why"
    // does not. The size check refuses a lone ":", which would leave an empty name.
    if (!(in >> keyword >> file >> arrow >> included) || arrow != "->" || included.size() < 2 ||
        included.back() != ':')
        return std::nullopt;
    included.pop_back();
    std::string reason;
    std::getline(in, reason);
    reason = Trim(reason);
    // With nothing after the colon getline fails and leaves the reason empty, so an exception
    // without a reason is refused.
    if (reason.empty())
        return std::nullopt;
    return Table::Exception{file, included, reason};
}

std::string Where(int line) {
    return std::string(kTableName) + ":" + std::to_string(line) + ": ";
}

// The folder a file belongs to: "src/<name>", "tools/<name>", "fuzz", "include", ...
std::string FolderOf(const std::string& relative) {
    std::vector<std::string> parts;
    std::istringstream in(relative);
    for (std::string part; std::getline(in, part, '/');)
        parts.push_back(part);
    if (parts.empty())
        return {};
    // "src/jobs/Job.cpp" has three parts and gives "src/jobs"; "src/main.cpp" has two and gives
    // plain "src".
    if ((parts[0] == "src" || parts[0] == "tools") && parts.size() >= 3)
        return parts[0] + "/" + parts[1];
    return parts[0];
}

bool IsSource(const fs::path& path) {
    static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp"};
    // A template is judged by the name under its ".in": "config.h.in" counts as a header,
    // "notes.in" does not.
    const fs::path name = path.extension() == ".in" ? path.stem() : path;
    return kExtensions.count(name.extension().string()) != 0;
}

// The file an #include "..." names, relative to the root: beside the including file first,
// then below src/ and include/; a header generated from a ".in" template beside the including
// file counts as that folder's. Empty when it names nothing in the tree.
std::string Resolve(const fs::path& root, const std::string& includer, const std::string& name) {
    // Normalizing matters for FolderOf: "../b/y.h" included from src/a/x.cpp becomes src/b/y.h, so
    // the folder is src/b and not src/a.
    const fs::path beside = (fs::path(includer).parent_path() / name).lexically_normal();
    const std::vector<fs::path> candidates = {beside, fs::path("src") / name,
                                              fs::path("include") / name};
    for (const fs::path& candidate : candidates) {
        const std::string text = candidate.generic_string();
        if (text.rfind("../", 0) != 0 && fs::is_regular_file(root / candidate))
            return text;
    }
    // The name is returned without ".in", so an exception for a generated header must be written
    // that way too.
    if (fs::is_regular_file(root / (beside.string() + ".in")))
        return beside.generic_string();
    return {};
}

std::string RuleText(const Table::Row& row) {
    std::string text = row.folder + ":";
    for (const std::string& folder : row.allowed)
        text += " " + folder;
    return text;
}

bool Allows(const Table::Row& row, const std::string& folder) {
    return std::any_of(row.allowed.begin(), row.allowed.end(), [&](const std::string& allowed) {
        return allowed == folder || (allowed == "src/*" && folder.rfind("src/", 0) == 0);
    });
}

}  // namespace

Table Table::Parse(const std::string& text) {
    Table table;
    std::istringstream in(text);
    int line = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Counted before blank and comment lines are skipped, so messages give the table's real
        // line numbers.
        ++line;
        const std::string entry = Trim(raw);
        if (entry.empty() || entry[0] == '#')
            continue;
        if (entry.rfind("exception ", 0) == 0) {
            if (const std::optional<Exception> exception = ParseException(entry))
                table.exceptions.push_back(*exception);
            else
                table.errors.push_back(Where(line) +
                                       "an exception needs a file, \"->\", the "
                                       "included file and a reason: " +
                                       entry);
            continue;
        }
        const auto colon = entry.find(':');
        const std::string folder = Trim(entry.substr(0, colon));
        // Must come before the row is built: without a colon, colon + 1 wraps to 0 and the whole
        // entry would be read as allowed folders.
        if (colon == std::string::npos || folder.empty() || folder.find(' ') != std::string::npos) {
            table.errors.push_back(Where(line) + "not \"<folder>: <folders>\": " + entry);
            continue;
        }
        if (table.Find(folder)) {
            table.errors.push_back(Where(line) + "a second row for " + folder);
            continue;
        }
        // Nothing after the colon is valid: such a folder may include only its own files and those
        // of include/.
        table.rows.push_back({folder, Words(entry.substr(colon + 1))});
    }
    return table;
}

// The pointer goes into rows, so it holds only until rows changes; null means the folder has no
// row.
const Table::Row* Table::Find(const std::string& folder) const {
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const Row& row) { return row.folder == folder; });
    return found == rows.end() ? nullptr : &*found;
}

Result Check(const fs::path& root, const Table& table) {
    Result result;
    result.violations = table.errors;
    std::set<size_t> used;
    std::vector<std::string> files;
    for (const char* top : {"src", "tools", "fuzz"}) {
        // The directory iterator throws on a missing folder, so a tree without one of these is
        // skipped here.
        if (!fs::is_directory(root / top))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (entry.is_regular_file() && IsSource(entry.path()))
                files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    // Directory iteration has no set order; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());

    for (const std::string& file : files) {
        const std::string folder = FolderOf(file);
        // May be null, which is reported only once an include leaves the folder for somewhere
        // other than include/.
        const Table::Row* row = table.Find(folder);
        std::ifstream in(root / file);
        int line = 0;
        for (std::string text; std::getline(in, text);) {
            ++line;
            const std::optional<std::string> included = IncludedName(text);
            if (!included)
                continue;
            ++result.includesChecked;
            const std::string& name = *included;
            const std::string where =
                file + ":" + std::to_string(line) + ": #include \"" + name + "\"";
            const std::string target = Resolve(root, file, name);
            if (target.empty()) {
                result.violations.push_back(where + " names no file of the tree");
                continue;
            }
            const std::string targetFolder = FolderOf(target);
            if (targetFolder == folder || targetFolder == "include")
                continue;
            if (!row) {
                result.violations.push_back(where + " reaches " + targetFolder + ", and " +
                                            kTableName + " has no row for " + folder);
                continue;
            }
            if (Allows(*row, targetFolder))
                continue;
            // Looked up only after the rule has refused the include, so an exception for something
            // the row already allows is never marked used and is reported below. Both paths must
            // match exactly, relative to the root.
            const auto exception = std::find_if(
                table.exceptions.begin(), table.exceptions.end(),
                [&](const Table::Exception& e) { return e.file == file && e.included == target; });
            if (exception != table.exceptions.end()) {
                used.insert(static_cast<size_t>(exception - table.exceptions.begin()));
                result.exceptionsUsed.push_back(where + ": exception: " + exception->reason);
                continue;
            }
            result.violations.push_back(where + " reaches " + targetFolder + ", which the rule \"" +
                                        RuleText(*row) + "\" does not allow");
        }
    }
    // Exceptions must still be needed: once the include is gone or allowed, its entry becomes a
    // violation until removed from the table.
    for (size_t i = 0; i < table.exceptions.size(); ++i) {
        if (used.count(i) == 0) {
            result.violations.push_back(std::string(kTableName) + ": the exception " +
                                        table.exceptions[i].file + " -> " +
                                        table.exceptions[i].included + " is not needed");
        }
    }
    return result;
}

}  // namespace layers
