/*
 * Reads finished proofs back from the store's folders. KeptProofs walks three levels of folders,
 * reads each summary.txt with ReadSmallFile and passes the text to ParseSummary, which goes
 * through it line by line and leaves the file lines to ParseFileLine. A summary that is malformed,
 * incomplete or too large is passed over whole; no partly read record is returned. The folder's
 * path is part of the input, since ControllerEnd uses it to divide the controller's name from the
 * proofer's.
 */
#include "KeptProofs.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "../ProofStore.h"

namespace sim::inbox {
namespace {

namespace fs = std::filesystem;

// 1,048,576 bytes. A larger summary is passed over before it is opened, so a stray big file is not
// loaded into memory.
constexpr size_t kMaxSummaryBytes = 1 << 20;

// The number has to fill the whole text: "12" passes, while "", "+12", "12 " and an overflowing
// value fail. "12x" fails too but has already stored 12, so the target must not be used after a
// false.
template <class Number>
bool ParseNumber(std::string_view text, Number* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

bool StartsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// Splits "a, b, c" at ", ".
std::vector<std::string_view> Parts(std::string_view text) {
    std::vector<std::string_view> parts;
    // A text without ", " gives one part, the text itself, so the result is never empty.
    for (size_t comma; (comma = text.find(", ")) != std::string_view::npos;) {
        parts.push_back(text.substr(0, comma));
        text.remove_prefix(comma + 2);
    }
    parts.push_back(text);
    return parts;
}

// The parts after a file's name: "number N", "B bytes", "complete" or "incomplete", and
// when its header was read "W x H pixels", "P planes of B bits", "R rows decoded".
bool ParseFileDetails(const std::vector<std::string_view>& parts, ReceivedFile* file) {
    // The three image parts come together or not at all; four or five parts are refused.
    if (parts.size() != 3 && parts.size() != 6)
        return false;
    // The unit has to end the part: in "2048 bytes" it is found at 4, and 4 + 6 is the part's
    // length, 10. The test for npos stands before the sum and the substr that use the position.
    const auto bytes = parts[1].rfind(" bytes");
    if (!StartsWith(parts[0], "number ") ||
        !ParseNumber(parts[0].substr(std::string_view("number ").size()), &file->number) ||
        bytes == std::string_view::npos || bytes + 6 != parts[1].size() ||
        !ParseNumber(parts[1].substr(0, bytes), &file->bytes) ||
        (parts[2] != "complete" && parts[2] != "incomplete"))
        return false;
    file->complete = parts[2] == "complete";
    if (parts.size() == 3)
        return true;
    // For "800 x 600 pixels" the marks are at 3 and 9, so the height is the 3 characters from 6.
    // For "4 planes of 8 bits" they are at 1 and 13, and the 11 characters of " planes of " are
    // stepped over to reach the 8.
    const size_t by = parts[3].find(" x ");
    const size_t pixels = parts[3].rfind(" pixels");
    const size_t of = parts[4].find(" planes of ");
    const size_t bits = parts[4].rfind(" bits");
    const size_t rows = parts[5].rfind(" rows decoded");
    return by != std::string_view::npos && pixels != std::string_view::npos && by < pixels &&
           of != std::string_view::npos && bits != std::string_view::npos && of < bits &&
           rows != std::string_view::npos && ParseNumber(parts[3].substr(0, by), &file->width) &&
           ParseNumber(parts[3].substr(by + 3, pixels - by - 3), &file->height) &&
           ParseNumber(parts[4].substr(0, of), &file->planes) &&
           ParseNumber(parts[4].substr(of + 11, bits - of - 11), &file->bitsPerSample) &&
           ParseNumber(parts[5].substr(0, rows), &file->rows);
}

// "  file I: NAME number N, ..." (the details follow the last " number ").
bool ParseFileLine(std::string_view line, ReceivedFile* file) {
    const size_t colon = line.find(": ");
    if (!StartsWith(line, "  file ") || colon == std::string_view::npos)
        return false;
    // The name is cut off before the details are split at ", ", so it may hold commas or " number
    // " itself: "a, b.tif number 2, 2048 bytes, complete" gives the name "a, b.tif". Searching
    // from the right finds the space before the number, and at + 1 leaves "number 2" as the first
    // part.
    const std::string_view rest = line.substr(colon + 2);
    const size_t at = rest.rfind(" number ");
    if (at == std::string_view::npos || !ParseFileDetails(Parts(rest.substr(at + 1)), file))
        return false;
    file->name = std::string(rest.substr(0, at));
    return true;
}

// Where "controller/proofer" divides: at the "/" after which the controller's name is the
// one its store folder was made from (either name may hold a "/").
size_t ControllerEnd(std::string_view names, const std::string& directory) {
    // The directory is <root>/<controller>/<proofer>/<GUID>, so the controller's folder is two
    // parents up. For "a/b/c" the candidates are "a", then "a/b", and the first that SafePathPart
    // turns into this folder's name is taken.
    const std::string folder = fs::path(directory).parent_path().parent_path().filename().string();
    for (size_t slash = names.find('/'); slash != std::string_view::npos;
         slash = names.find('/', slash + 1))
        if (SafePathPart(names.substr(0, slash)) == folder)
            return slash;
    // When no candidate fits, the first "/" divides the names. A text without one gives npos,
    // which ParseSummary refuses.
    return names.find('/');
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > kMaxSummaryBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<ReceivedProof> ParseSummary(std::string_view text, const std::string& directory) {
    ReceivedProof proof;
    proof.directory = directory;
    size_t files = 0;
    size_t violations = 0;
    bool haveOutcome = false;
    bool inViolations = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline takes the whole rest, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        // Tested before the file lines, so a violation whose text begins with "file " is kept as a
        // violation. The block starts after the "violations" line and ends at the next named line;
        // empty lines do not end it.
        if (inViolations && StartsWith(line, "  ")) {
            proof.violations.emplace_back(line.substr(2));
            continue;
        }
        if (StartsWith(line, "  file ")) {
            ReceivedFile file;
            if (!ParseFileLine(line, &file))
                return std::nullopt;
            proof.files.push_back(std::move(file));
            continue;
        }
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 2);
        inViolations = false;
        bool ok = true;
        if (name == "outcome") {
            const auto outcome = ParseOutcome(value);
            ok = outcome.has_value();
            if (ok)
                proof.outcome = *outcome;
            haveOutcome = ok;
        } else if (name == "guid") {
            proof.guid = std::string(value);
        } else if (name == "proofer") {
            const size_t slash = ControllerEnd(value, directory);
            ok = slash != std::string_view::npos;
            if (ok) {
                proof.controller = std::string(value.substr(0, slash));
                proof.proofer = std::string(value.substr(slash + 1));
            }
        } else if (name == "requests") {
            ok = ParseNumber(value, &proof.requests);
        } else if (name == "data") {
            // Searching from the right lets the mode itself hold this text. The mark is 14
            // characters long, so "m, packet size 4096" gives the mode "m" and the size 4096.
            const size_t size = value.rfind(", packet size ");
            ok = size != std::string_view::npos &&
                 ParseNumber(value.substr(size + 14), &proof.packetSize);
            if (ok)
                proof.mode = std::string(value.substr(0, size));
        } else if (name == "files") {
            ok = ParseNumber(value, &files);
        } else if (name == "bytes") {
            ok = ParseNumber(value, &proof.bytes);
        } else if (name == "packets") {
            ok = ParseNumber(value, &proof.packets);
        } else if (name == "separations") {
            ok = ParseNumber(value, &proof.separations);
        } else if (name == "violations") {
            ok = ParseNumber(value, &violations);
            inViolations = ok;
        }  // other lines are left to newer readers
        if (!ok)
            return std::nullopt;
    }
    // The announced counts have to match the lines read, so a summary cut short is refused:
    // "files: 2" with one file line gives nullopt. A count that is not stated stays 0 and then
    // allows no such lines.
    if (!haveOutcome || proof.guid.empty() || proof.files.size() != files ||
        proof.violations.size() != violations)
        return std::nullopt;
    return proof;
}

std::vector<ReceivedProof> KeptProofs(const std::string& root) {
    std::vector<std::pair<fs::file_time_type, ReceivedProof>> found;
    std::error_code error;
    if (root.empty() || !fs::is_directory(root, error))
        return {};
    // <root>/<controller>/<proofer>/<GUID>/summary.txt; links are not followed.
    const auto folders = [](const fs::path& path) {
        // A folder that cannot be listed gives no children, and an error midway keeps those found
        // before it, so one bad folder does not stop the search.
        std::vector<fs::path> children;
        std::error_code ignored;
        for (fs::directory_iterator it(path, ignored), end; !ignored && it != end;
             it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                children.push_back(it->path());
        return children;
    };
    for (const fs::path& controller : folders(root))
        for (const fs::path& proofer : folders(controller))
            for (const fs::path& folder : folders(proofer)) {
                const fs::path summary = folder / "summary.txt";
                if (fs::is_symlink(summary, error))
                    continue;
                const auto text = ReadSmallFile(summary);
                if (!text)
                    continue;
                auto proof = ParseSummary(*text, folder.string());
                if (!proof)
                    continue;
                found.emplace_back(fs::last_write_time(summary, error), std::move(*proof));
            }
    // Only the times are compared. Proofs with equal times stay in the order of the walk, which
    // directory_iterator leaves unspecified.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ReceivedProof> proofs;
    for (auto& entry : found)
        proofs.push_back(std::move(entry.second));
    return proofs;
}

}  // namespace sim::inbox
