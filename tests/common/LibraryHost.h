// A test host that loads the real shared library with dlopen, as a digital front end does,
// from a private folder (its own copy of the library and of the message file beside it),
// with a private settings root and data folder. Unloading it runs the library's unload
// steps.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include "common/TempDir.h"
#include "tavrin/tavrin.h"

namespace tavrin_test {

class LibraryHost {
  public:
    struct Options {
        // Content of the message file placed beside the library; empty: the built one.
        std::string messageFile;
        bool withoutMessageFile = false;
    };

    LibraryHost() : LibraryHost(Options{}) {}
    explicit LibraryHost(const Options& options);
    ~LibraryHost();
    LibraryHost(const LibraryHost&) = delete;
    LibraryHost& operator=(const LibraryHost&) = delete;

    // Unloads the library now (the destructor then only removes the folder).
    void Unload();

    const std::string& folder() const { return m_dir.path(); }
    std::string registryRoot() const { return m_dir / "registry"; }
    std::string libraryPath() const { return m_dir / "libtavrin.so.1"; }

    // Resolves an export by name; the test fails (and nullptr returns) when it is missing.
    void* Symbol(const char* name) const;

    template <class F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }

  private:
    TempDir m_dir;
    void* m_handle = nullptr;
};

// Calls an export of a host by name with its declared type: TAVRIN(host, Initialize)().
#define TAVRIN(host, name) ((host).Get<decltype(&::TAVRIN_##name)>("TAVRIN_" #name))

}  // namespace tavrin_test
