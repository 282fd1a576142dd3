// A private settings store for one test: a temporary folder named by TAVRIN_REGISTRY_ROOT
// while the holder lives (the earlier value comes back afterwards).
#pragma once

#include <optional>
#include <string>

#include "common/TempDir.h"

namespace tavrin_test {

class TempRegistry {
  public:
    TempRegistry();
    ~TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& root() const { return m_dir.path(); }
    // The folder of a local-machine key, e.g. key("Software/Osmor/TAVRIN").
    std::string key(const std::string& path) const {
        return root() + "/HKEY_LOCAL_MACHINE/" + path;
    }

  private:
    TempDir m_dir;
    std::optional<std::string> m_previous;
};

}  // namespace tavrin_test
