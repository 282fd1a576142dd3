/*
 * Creates a uniquely named folder and removes it with the holder, and reads and writes whole files
 * byte for byte.
 */
#include "common/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrin_test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tavrin-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own buffer.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

void WriteTextFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened reads as an empty string.
    s << in.rdbuf();
    return s.str();
}

}  // namespace tavrin_test
