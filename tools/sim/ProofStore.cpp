/*
 * Keeps received data as files in one folder per proof. The constructor decides whether the store
 * is on: m_folder is set only once the folder exists, and Write refuses to work without it. Each
 * write goes to a scratch file that replaces the named one when complete.
 */
#include "ProofStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace sim {

std::string SafePathPart(std::string_view text) {
    std::string part;
    for (char ch : text.substr(0, 120)) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they are kept.
        const auto byte = static_cast<unsigned char>(ch);
        part += (ch == '/' || ch == '\\' || byte < 0x20 || byte == 0x7F) ? '_' : ch;
    }
    // Only a whole "." or ".." is special to the file system: "../" has become ".._" by now, a
    // plain name.
    if (part.empty() || part == "." || part == "..")
        part = "_";
    return part;
}

ProofStore::ProofStore(const std::string& root, const std::string& controller,
                       const std::string& proofer, const std::string& guid) {
    if (root.empty())
        return;
    const std::filesystem::path folder = std::filesystem::path(root) / SafePathPart(controller) /
                                         SafePathPart(proofer) / SafePathPart(guid);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        m_problem = "cannot create " + folder.string() + ": " + error.message();
        return;
    }
    m_folder = folder.string();
}

std::string ProofStore::PathOf(std::string_view name) const {
    return (std::filesystem::path(m_folder) / SafePathPart(name)).string();
}

bool ProofStore::Write(std::string_view name, const void* data, size_t size,
                       std::string* error) const {
    if (!On()) {
        *error = "the store is off";
        return false;
    }
    // Written aside and renamed into place: a reader never sees half a file.
    const std::string path = PathOf(name);
    // mkstemp writes the real name over the X's. The scratch file lies in the target's folder
    // because rename cannot cross file systems.
    std::string scratch = path + ".XXXXXX";
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0644);  // as a plain new file would be, not private to this user
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        std::remove(scratch.c_str());
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here first.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(scratch.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(scratch.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
