/*
 * Searches the PATH folders in order, then four system folders, and returns the first executable
 * match. Empty entries, such as the one an unset PATH produces, are skipped.
 */
#include "common/Programs.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace tavrin_test {

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(std::string(path ? path : "") + ":/usr/sbin:/usr/bin:/sbin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

}  // namespace tavrin_test
