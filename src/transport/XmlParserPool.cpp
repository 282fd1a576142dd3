#include "transport/XmlParserPool.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Kernel.h"
#include "platform/NoDestructor.h"

namespace {

struct CIdleParsers {
    plat::CCriticalSection cs;
    std::vector<std::unique_ptr<plat::XmlParser>> parsers;  // guarded by cs
};

// Never destroyed: a receive thread that outlives the process's static objects may still give
// its parser back.
CIdleParsers& Idle() {
    static plat::NoDestructor<CIdleParsers> s_idle;
    return *s_idle;
}

}  // namespace

size_t CXmlParserPool::MaxIdle() {
    static const size_t s_nMax =
        std::max<size_t>(16, 2 * static_cast<size_t>(std::thread::hardware_concurrency()));
    return s_nMax;
}

size_t CXmlParserPool::IdleCountForTesting() {
    CIdleParsers& idle = Idle();
    plat::CAutoLock lock(idle.cs);
    return idle.parsers.size();
}

CXmlParserPool::CLease::CLease() {
    CIdleParsers& idle = Idle();
    {
        plat::CAutoLock lock(idle.cs);
        if (!idle.parsers.empty()) {
            m_pParser = std::move(idle.parsers.back());
            idle.parsers.pop_back();
        }
    }
    if (!m_pParser)
        m_pParser = std::make_unique<plat::XmlParser>();
}

CXmlParserPool::CLease::~CLease() {
    CIdleParsers& idle = Idle();
    {
        plat::CAutoLock lock(idle.cs);
        if (idle.parsers.size() < MaxIdle()) {
            if (idle.parsers.capacity() == 0)
                idle.parsers.reserve(MaxIdle());
            idle.parsers.push_back(std::move(m_pParser));
            return;
        }
    }
    m_pParser.reset();  // outside the lock
}
