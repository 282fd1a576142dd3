// CJobQueuing: one proof on its way to one proofer (the proof handle the host holds). Created
// by the proofer's monitor (CProoferMonitor::CreateJobQueuing) from the JobTarget it hands
// out; the job keeps that value and never reaches back into the monitor.
//
// Lifetime: reference counted (AddRef / Release, interlocked; 1 after construction), held
// through CJobQueuingRef. The last Release destroys the job through its virtual destructor.
#pragma once

#include <atomic>

#include "jobs/JobTarget.h"
#include "platform/CountedRef.h"

class CJobQueuing;
using CJobQueuingRef = plat::CCountedRef<CJobQueuing>;

class CJobQueuing {
  public:
    // A new job for that target; the reference returned is the job's first.
    static CJobQueuingRef Create(JobTarget in_target);

    CJobQueuing(const CJobQueuing&) = delete;
    CJobQueuing& operator=(const CJobQueuing&) = delete;

    const JobTarget& GetTarget() const { return m_target; }

    void AddRef();
    void Release();

  protected:
    explicit CJobQueuing(JobTarget in_target);
    virtual ~CJobQueuing();

  private:
    const JobTarget m_target;
    std::atomic<long> m_nRefCount{1};
};
