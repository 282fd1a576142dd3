// CProofHandles: the proofs the library is carrying, by the handle the host holds for each.
//
// A proof handle is an opaque token, never a pointer: tokens are never reused, and every
// call looks its token up here, so an unknown, ended, aborted or made-up handle is refused
// (1001 "Invalid proof handle") instead of being dereferenced. Each call takes its own
// counted reference to the job for as long as it runs; the table's lock is held only to find,
// add or remove an entry, never while a job runs.
//
// An entry lives from the moment its job is created (before the proofer has accepted the
// request, so that the library's shut-down can abandon a request in its busy retries) until
// the call that ends the proof has stopped the job's queuing thread. Only published entries
// (the request was accepted) are handles the host may use; an ending call claims its entry,
// so a second ending call finds nothing, while the shut-down still reaches the job.
//
// Shut-down (AbandonAll) abandons every job at once, waits a little for the queuing threads
// to send their abandon packets and end, cuts the connections of those that are stuck, and
// waits for them. Published handles stay in the table for the host's ending call; unload
// frees the ones the host never ended (ReleaseAll).
#pragma once

#include <cstdint>
#include <map>

#include "jobs/JobQueuing.h"
#include "platform/Kernel.h"
#include "tavrin/tavrin.h"

class CProofHandles {
  public:
    using Token = uintptr_t;

    CProofHandles() = default;
    CProofHandles(const CProofHandles&) = delete;
    CProofHandles& operator=(const CProofHandles&) = delete;

    // Adds a job whose request is about to be sent; the token is not a host handle yet.
    // Throws the shut-down error when the library is shutting down.
    Token AddCreating(CJobQueuingRef in_job);
    // The request was accepted: the token becomes the host's handle.
    TAVRIN_HPROOF Publish(Token in_token);
    // Removes an entry (a failed creation, or an ending call once the job has stopped).
    void Remove(Token in_token);

    // The job of a published handle; none when the handle is unknown or being ended.
    CJobQueuingRef Find(TAVRIN_HPROOF in_hProof) const;
    // Takes a published handle away from the host for its ending call: later look-ups of the
    // handle find nothing. The entry stays until Remove. None when the handle is unknown.
    CJobQueuingRef Claim(TAVRIN_HPROOF in_hProof, Token& out_token);

    // TAVRIN_Initialize: proofs may be created again.
    void Open();
    // TAVRIN_Shutdown: refuses new proofs, abandons every job and waits for their queuing
    // threads (about in_nGraceMs for the abandon packets, then the connections are cut).
    void AbandonAll(uint32_t in_nGraceMs);
    // Unload: drops every entry (the jobs have stopped).
    void ReleaseAll();

    // The number of entries (tests).
    size_t Count() const;

  private:
    enum class State { Creating, Published, Ending };
    struct Entry {
        CJobQueuingRef job;
        State state = State::Creating;
    };

    static TAVRIN_HPROOF HandleOf(Token in_token);
    static Token TokenOf(TAVRIN_HPROOF in_hProof);

    mutable plat::CCriticalSection m_cs;  // taken alone, never held while a job runs
    std::map<Token, Entry> m_entries;
    uint64_t m_nNext = 0;
    bool m_bClosed = false;
};

// The library's one table.
CProofHandles& ProofHandles();
