// CCountedComponent: the reference count of a component object, and the one place component
// objects are made.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "components/ComponentInterfaces.h"
#include "platform/CountedRef.h"

template <class Interface>
class CCountedComponent : public Interface {
  public:
    uint32_t AddRef() override { return m_nRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override {
        const uint32_t left = m_nRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    CCountedComponent() = default;
    ~CCountedComponent() override = default;

  private:
    std::atomic<uint32_t> m_nRefs{1};
};

// A new component object holding its first reference; empty when memory runs out (also when
// the constructor itself runs out of it).
template <class T, class... Args>
plat::CCountedRef<T> MakeComponent(Args&&... in_args) {
    try {
        return plat::CCountedRef<T>::Adopt(new T(std::forward<Args>(in_args)...));
    } catch (const std::bad_alloc&) {
        return {};
    }
}
