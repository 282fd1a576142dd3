// CCountedRef: a counted reference to an object that keeps its own count: AddRef and Release
// (interlocked), 1 after construction, the last Release destroys it.
#pragma once

#include <type_traits>
#include <utility>

namespace plat {

template <class T>
class CCountedRef {
  public:
    CCountedRef() = default;
    // Takes over the reference the caller holds (a new object's initial one).
    static CCountedRef Adopt(T* in_pObject) {
        CCountedRef ref;
        ref.m_pObject = in_pObject;
        return ref;
    }
    // Adds a reference of its own.
    explicit CCountedRef(T* in_pObject) : m_pObject(in_pObject) {
        if (m_pObject)
            m_pObject->AddRef();
    }
    CCountedRef(const CCountedRef& in_other) : CCountedRef(in_other.get()) {}
    CCountedRef(CCountedRef&& in_other) noexcept
        : m_pObject(std::exchange(in_other.m_pObject, nullptr)) {}
    // Takes over the reference to an object of a derived class.
    template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
    CCountedRef(CCountedRef<U>&& in_other) noexcept : m_pObject(in_other.Detach()) {}
    CCountedRef& operator=(CCountedRef in_other) noexcept {
        std::swap(m_pObject, in_other.m_pObject);
        return *this;
    }
    ~CCountedRef() { reset(); }

    void reset() {
        if (T* pObject = std::exchange(m_pObject, nullptr))
            pObject->Release();
    }
    // Gives the reference up without releasing it.
    T* Detach() { return std::exchange(m_pObject, nullptr); }
    T* get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    T& operator*() const { return *m_pObject; }
    explicit operator bool() const { return m_pObject != nullptr; }

  private:
    T* m_pObject = nullptr;
};

}  // namespace plat
