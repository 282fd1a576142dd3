/*
 * Keeps one locked stack of idle contexts per context type: a lease pops one when constructed, or
 * creates one if the stack is empty, and its destructor pushes it back or frees it once the stack
 * is full.
 */
#include "transport/XmlParserPool.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Kernel.h"
#include "platform/NoDestructor.h"

namespace {

template <class TContext>
struct CIdleContexts {
    plat::CCriticalSection cs;
    std::vector<std::unique_ptr<TContext>> contexts;  // guarded by cs
};

// Never destroyed: a receive thread that outlives the process's static objects may still give
// its context back.
template <class TContext>
CIdleContexts<TContext>& Idle() {
    static plat::NoDestructor<CIdleContexts<TContext>> s_idle;
    return *s_idle;
}

}  // namespace

template <class TContext>
size_t CXmlContextPool<TContext>::MaxIdle() {
    // hardware_concurrency() may return 0 when the count is unknown, so 16 is the floor: 4 threads
    // give 16, 12 give 24.
    static const size_t s_nMax =
        std::max<size_t>(16, 2 * static_cast<size_t>(std::thread::hardware_concurrency()));
    return s_nMax;
}

template <class TContext>
size_t CXmlContextPool<TContext>::IdleCountForTesting() {
    CIdleContexts<TContext>& idle = Idle<TContext>();
    plat::CAutoLock lock(idle.cs);
    return idle.contexts.size();
}

template <class TContext>
CXmlContextPool<TContext>::CLease::CLease() {
    CIdleContexts<TContext>& idle = Idle<TContext>();
    {
        plat::CAutoLock lock(idle.cs);
        if (!idle.contexts.empty()) {
            m_pContext = std::move(idle.contexts.back());
            idle.contexts.pop_back();
        }
    }
    // Created after the lock is released, so other threads can borrow and return meanwhile.
    if (!m_pContext)
        m_pContext = std::make_unique<TContext>();
}

template <class TContext>
CXmlContextPool<TContext>::CLease::~CLease() {
    CIdleContexts<TContext>& idle = Idle<TContext>();
    {
        plat::CAutoLock lock(idle.cs);
        if (idle.contexts.size() < MaxIdle()) {
            // The first return reserves the full limit, so later push_backs never reallocate under
            // the lock.
            if (idle.contexts.capacity() == 0)
                idle.contexts.reserve(MaxIdle());
            idle.contexts.push_back(std::move(m_pContext));
            return;
        }
    }
    m_pContext.reset();  // outside the lock
}

// The member templates are defined only in this file, so another context type needs its own
// instantiation here.
template class CXmlContextPool<plat::XmlParser>;
template class CXmlContextPool<plat::XmlReader>;
