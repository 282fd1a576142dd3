/*
 * Prepares a private folder, points the library's environment variables into it and loads the
 * copied library from there. Each step needs the one before, and a failed step records a test
 * failure and leaves m_handle null, which Symbol checks before every lookup. The destructor
 * unloads first; the folder member is destroyed after that.
 */
#include "common/LibraryHost.h"

#include "common/NetNamespace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tavrin_test {

LibraryHost::LibraryHost(const Options& options) {
    namespace fs = std::filesystem;
    // The library starts discovery in TAVRIN_Initialize: never load it outside a private
    // network namespace.
    std::string why;
    if (!EnterPrivateNetwork(&why)) {
        ADD_FAILURE() << "no private network namespace: " << why;
        return;
    }
    const fs::path built(TAVRIN_SHARED_LIBRARY);
    fs::copy_file(built, libraryPath(), fs::copy_options::overwrite_existing);
    if (!options.withoutMessageFile) {
        if (options.messageFile.empty()) {
            fs::copy_file(built.parent_path() / "TAVRIN.xml", m_dir / "TAVRIN.xml",
                          fs::copy_options::overwrite_existing);
        } else {
            WriteTextFile(m_dir / "TAVRIN.xml", options.messageFile);
        }
    }
    fs::create_directories(registryRoot());
    fs::create_directories(m_dir / "data");
    // Both variables are set before dlopen, so they are already in place when the library's
    // initializers run.
    setenv("TAVRIN_REGISTRY_ROOT", registryRoot().c_str(), 1);
    setenv("TAVRIN_DATA_DIR", (m_dir / "data").c_str(), 1);
    m_handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        ADD_FAILURE() << "dlopen failed: " << dlerror();
}

LibraryHost::~LibraryHost() {
    Unload();
}

void LibraryHost::Unload() {
    if (m_handle)
        dlclose(m_handle);
    // Clearing the handle makes a second Unload, such as the destructor's, do nothing.
    m_handle = nullptr;
}

void* LibraryHost::Symbol(const char* name) const {
    if (!m_handle) {
        ADD_FAILURE() << "library not loaded";
        return nullptr;
    }
    void* p = dlsym(m_handle, name);
    if (!p)
        ADD_FAILURE() << "missing export " << name;
    return p;
}

}  // namespace tavrin_test
