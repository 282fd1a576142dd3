// Storage for a process-wide object that is never destroyed: detached threads and exit-time
// code may still use it while static destructors run.
#pragma once

#include <new>
#include <utility>

namespace plat {

template <typename T>
class NoDestructor {
  public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (m_storage) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    T* operator->() { return &get(); }
    T& operator*() { return get(); }

  private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace plat
