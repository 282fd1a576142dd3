// A private settings root and data folder for a benchmark program: a fresh temporary folder
// named by TAVRIN_REGISTRY_ROOT and TAVRIN_DATA_DIR while the holder lives, so a benchmark
// never reads or writes the machine's settings. The DOM is set up too.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/Xml.h"

namespace bench {

class PrivateEnvironment {
  public:
    PrivateEnvironment() {
        m_base = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (!::mkdtemp(m_base.data()))
            throw std::runtime_error("cannot create a temporary folder");
        ::setenv("TAVRIN_REGISTRY_ROOT", (m_base + "/registry").c_str(), 1);
        ::setenv("TAVRIN_DATA_DIR", m_base.c_str(), 1);
        plat::XmlInitialize();
    }
    ~PrivateEnvironment() {
        std::error_code ignored;
        std::filesystem::remove_all(m_base, ignored);
    }
    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

  private:
    std::string m_base;
};

}  // namespace bench
