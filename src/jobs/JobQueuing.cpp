#include "jobs/JobQueuing.h"

#include <utility>

CJobQueuingRef CJobQueuing::Create(JobTarget in_target) {
    return CJobQueuingRef::Adopt(new CJobQueuing(std::move(in_target)));
}

CJobQueuing::CJobQueuing(JobTarget in_target) : m_target(std::move(in_target)) {}

CJobQueuing::~CJobQueuing() = default;

void CJobQueuing::AddRef() {
    m_nRefCount.fetch_add(1, std::memory_order_relaxed);
}

void CJobQueuing::Release() {
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
