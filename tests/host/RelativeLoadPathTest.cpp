// A host that loads the library by a relative path and then changes its folder: the library
// still finds the files beside itself, because it resolved its own path while it was loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/TempDir.h"
#include "tavrin/tavrin.h"

namespace {

namespace fs = std::filesystem;

// Changes the process's folder for the holder's lifetime.
class ScopedFolder {
  public:
    explicit ScopedFolder(const std::string& in_sFolder) : m_previous(fs::current_path()) {
        fs::current_path(in_sFolder);
    }
    ~ScopedFolder() { fs::current_path(m_previous); }
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;

  private:
    fs::path m_previous;
};

TEST(RelativeLoadPathTest, TheMessageFileIsFoundAfterTheHostChangedItsFolder) {
    tavrin_test::TempDir dir;
    const fs::path built(TAVRIN_SHARED_LIBRARY);
    fs::copy_file(built, dir / "libtavrin.so.1");
    fs::copy_file(built.parent_path() / "TAVRIN.xml", dir / "TAVRIN.xml");
    fs::create_directories(dir / "registry");
    setenv("TAVRIN_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
    setenv("TAVRIN_DATA_DIR", dir.path().c_str(), 1);

    void* library = nullptr;
    {
        ScopedFolder inLibraryFolder(dir.path());
        library = dlopen("./libtavrin.so.1", RTLD_NOW | RTLD_LOCAL);
    }
    ASSERT_NE(library, nullptr) << dlerror();
    // Elsewhere now, where "./libtavrin.so.1" names nothing.
    {
        ScopedFolder elsewhere("/");
        const auto initialize =
            reinterpret_cast<decltype(&TAVRIN_Initialize)>(dlsym(library, "TAVRIN_Initialize"));
        const auto shutdown =
            reinterpret_cast<decltype(&TAVRIN_Shutdown)>(dlsym(library, "TAVRIN_Shutdown"));
        ASSERT_NE(initialize, nullptr);
        ASSERT_NE(shutdown, nullptr);
        EXPECT_EQ(initialize(), 0u);
        EXPECT_EQ(shutdown(), 0u);
    }
    dlclose(library);
}

}  // namespace
