#include "api/ProofHandles.h"

#include <algorithm>
#include <vector>

#include "frame/Logging.h"
#include "platform/NoDestructor.h"

namespace {

// Handles are the proof counter scrambled by an odd multiplier (a one-to-one map of 64-bit
// numbers, so no two proofs share a handle) and a salt, so that they look nothing like small
// numbers or addresses a host might pass by mistake.
static_assert(sizeof(uintptr_t) == sizeof(uint64_t), "handles are 64-bit tokens");
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kSalt = 0x5AD3C0DE00000000ull;

// How long the shut-down waits for stuck jobs once their connections were cut.
constexpr uint32_t kCutWaitMs = 1000;

}  // namespace

TAVRIN_HPROOF CProofHandles::HandleOf(Token in_token) {
    return reinterpret_cast<TAVRIN_HPROOF>(in_token);
}

CProofHandles::Token CProofHandles::TokenOf(TAVRIN_HPROOF in_hProof) {
    return reinterpret_cast<Token>(in_hProof);
}

CProofHandles::Token CProofHandles::AddCreating(CJobQueuingRef in_job) {
    plat::CAutoLock lock(m_cs);
    if (m_bClosed)
        throw CJobQueuing::ShutdownError();
    Token token = 0;
    while (token == 0 || m_entries.count(token) != 0)
        token = static_cast<Token>((++m_nNext * kMultiplier) ^ kSalt);
    m_entries[token] = Entry{std::move(in_job), State::Creating};
    return token;
}

TAVRIN_HPROOF CProofHandles::Publish(Token in_token) {
    plat::CAutoLock lock(m_cs);
    const auto it = m_entries.find(in_token);
    if (it != m_entries.end())
        it->second.state = State::Published;
    return HandleOf(in_token);
}

void CProofHandles::Remove(Token in_token) {
    CJobQueuingRef job;  // released after the lock, which is never held while a job ends
    plat::CAutoLock lock(m_cs);
    const auto it = m_entries.find(in_token);
    if (it == m_entries.end())
        return;
    job = std::move(it->second.job);
    m_entries.erase(it);
}

CJobQueuingRef CProofHandles::Find(TAVRIN_HPROOF in_hProof) const {
    plat::CAutoLock lock(m_cs);
    const auto it = m_entries.find(TokenOf(in_hProof));
    if (it == m_entries.end() || it->second.state != State::Published)
        return {};
    return it->second.job;
}

CJobQueuingRef CProofHandles::Claim(TAVRIN_HPROOF in_hProof, Token& out_token) {
    plat::CAutoLock lock(m_cs);
    const auto it = m_entries.find(TokenOf(in_hProof));
    if (it == m_entries.end() || it->second.state != State::Published)
        return {};
    it->second.state = State::Ending;
    out_token = it->first;
    return it->second.job;
}

void CProofHandles::Open() {
    plat::CAutoLock lock(m_cs);
    m_bClosed = false;
}

void CProofHandles::AbandonAll(uint32_t in_nGraceMs) {
    std::vector<CJobQueuingRef> jobs;
    {
        plat::CAutoLock lock(m_cs);
        m_bClosed = true;
        for (const auto& [token, entry] : m_entries)
            jobs.push_back(entry.job);
    }
    if (jobs.empty())
        return;
    LOG_DEBUG(u"Abandoning ", jobs.size(), u" proofs");
    for (const CJobQueuingRef& job : jobs)
        job->BeginAbandon(true);

    // Every job had the same time to send its abandon packet; then the stuck ones are cut off.
    const uint32_t nStart = plat::GetTickCount();
    std::vector<CJobQueuingRef> stuck;
    for (const CJobQueuingRef& job : jobs) {
        const uint32_t nElapsed = plat::GetTickCount() - nStart;
        const uint32_t nLeft = nElapsed >= in_nGraceMs ? 0 : in_nGraceMs - nElapsed;
        if (!job->WaitForQueuingThreadEnd(nLeft))
            stuck.push_back(job);
    }
    for (const CJobQueuingRef& job : stuck) {
        LOG_WARNING(u"Proofer ", job->GetTarget().address.FullName(),
                    u" does not take the proof's data; closing the job's connections");
        job->CutConnections();
    }
    const uint32_t nCut = plat::GetTickCount();
    for (const CJobQueuingRef& job : stuck) {
        const uint32_t nElapsed = plat::GetTickCount() - nCut;
        if (!job->WaitForQueuingThreadEnd(nElapsed >= kCutWaitMs ? 0 : kCutWaitMs - nElapsed))
            LOG_ERROR(u"The queuing thread of a proof for ", job->GetTarget().address.FullName(),
                      u" did not end");
    }
}

void CProofHandles::ReleaseAll() {
    std::map<Token, Entry> entries;
    {
        plat::CAutoLock lock(m_cs);
        entries.swap(m_entries);
    }
    // The jobs are destroyed here, no lock held.
}

size_t CProofHandles::Count() const {
    plat::CAutoLock lock(m_cs);
    return m_entries.size();
}

CProofHandles& ProofHandles() {
    static plat::NoDestructor<CProofHandles> s_handles;
    return *s_handles;
}
