/*
 * Keeps the latest record of each proof in one list under a mutex and lets threads sleep until a
 * proof reaches an outcome. Update stores a full copy and wakes the waiters, which search the list
 * again; Snapshot hands out a copy, so readers hold no lock. The outcome names are converted in
 * both directions through one table.
 */
#include "ProofCatalog.h"

#include <array>
#include <utility>

#include "platform/Text.h"

namespace sim {
namespace {

constexpr std::array<std::pair<ProofOutcome, std::string_view>, 7> kOutcomeNames = {{
    {ProofOutcome::kReceiving, "receiving"},
    {ProofOutcome::kReceived, "received"},
    {ProofOutcome::kComplete, "complete"},
    {ProofOutcome::kAbandoned, "abandoned"},
    {ProofOutcome::kAborted, "aborted"},
    {ProofOutcome::kFailed, "failed"},
    {ProofOutcome::kBroken, "broken"},
}};

bool SameGuid(std::string_view a, std::string_view b) {
    return plat::EqualsNoCase(plat::Utf8ToUtf16(a), plat::Utf8ToUtf16(b));
}

}  // namespace

std::string OutcomeName(ProofOutcome outcome) {
    for (const auto& [value, name] : kOutcomeNames) {
        if (value == outcome)
            return std::string(name);
    }
    return "?";
}

std::optional<ProofOutcome> ParseOutcome(std::string_view name) {
    for (const auto& [value, text] : kOutcomeNames) {
        if (text == name)
            return value;
    }
    return std::nullopt;
}

// Defined by exclusion, so a new outcome counts as final unless it is named here.
bool IsFinal(ProofOutcome outcome) {
    return outcome != ProofOutcome::kReceiving && outcome != ProofOutcome::kReceived;
}

void ProofCatalog::SetStoreRoot(std::string root) {
    std::lock_guard lock(m_mutex);
    m_storeRoot = std::move(root);
}

std::string ProofCatalog::StoreRoot() const {
    std::lock_guard lock(m_mutex);
    return m_storeRoot;
}

void ProofCatalog::Update(const ReceivedProof& proof) {
    {
        std::lock_guard lock(m_mutex);
        bool replaced = false;
        for (ReceivedProof& known : m_proofs) {
            if (SameGuid(known.guid, proof.guid)) {
                known = proof;
                replaced = true;
            }
        }
        if (!replaced)
            m_proofs.push_back(proof);
    }
    // Notified after the lock is released, so a woken waiter need not block on the mutex again.
    m_changed.notify_all();
}

std::vector<ReceivedProof> ProofCatalog::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_proofs;
}

bool ProofCatalog::WaitFor(std::string_view guid, ProofOutcome outcome,
                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    bool reached = false;
    // The predicate runs before the first sleep too, so an outcome already reached returns at
    // once. It also returns true to give up, which is why `reached` and not the result of wait_for
    // is the answer. With an empty GUID another proof's final outcome does not end the wait.
    m_changed.wait_for(lock, timeout, [&] {
        for (const ReceivedProof& proof : m_proofs) {
            if (!guid.empty() && !SameGuid(proof.guid, guid))
                continue;
            if (proof.outcome == outcome) {
                reached = true;
                return true;
            }
            if (!guid.empty() && IsFinal(proof.outcome))
                return true;  // it will not get there any more
        }
        return false;
    });
    return reached;
}

}  // namespace sim
