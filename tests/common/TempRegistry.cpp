/*
 * Redirects TAVRIN_REGISTRY_ROOT to a temporary folder and restores it afterwards; an optional
 * keeps an unset variable apart from one set to an empty value.
 */
#include "common/TempRegistry.h"

#include <cstdlib>

namespace tavrin_test {

TempRegistry::TempRegistry() {
    if (const char* previous = std::getenv("TAVRIN_REGISTRY_ROOT"))
        m_previous = previous;
    setenv("TAVRIN_REGISTRY_ROOT", m_dir.path().c_str(), 1);
}

TempRegistry::~TempRegistry() {
    if (m_previous)
        setenv("TAVRIN_REGISTRY_ROOT", m_previous->c_str(), 1);
    else
        unsetenv("TAVRIN_REGISTRY_ROOT");
}

}  // namespace tavrin_test
