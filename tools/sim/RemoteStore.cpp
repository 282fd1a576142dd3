/*
 * Keeps the remote proofs in a vector behind one mutex and mirrors them to disk when a folder is
 * set. A proof starts in Begin, gains files through AddFile and ends with Complete or Abort, which
 * find it by the GUID that Begin returned. Each of these steps ends in WriteLocked, which stores
 * what is new and rewrites the summary. The methods with Locked in their name expect the caller to
 * hold the mutex, which is not recursive.
 */
#include "RemoteStore.h"

#include <cstdio>
#include <utility>

#include "ProofStore.h"

#include "platform/Guid.h"
#include "platform/Text.h"

namespace sim {
namespace {

// Index 0 gives "file-001" and index 999 gives "file-1000", since three digits are only the
// minimum width.
std::string FileName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%03zu", index + 1);
    return name;
}

}  // namespace

void RemoteStore::SetFolder(std::string folder) {
    std::lock_guard lock(m_mutex);
    m_folder = std::move(folder);
}

std::string RemoteStore::Begin(const std::string& controller, const std::string& phantom,
                               std::string request) {
    RemoteProof proof;
    proof.guid = plat::Utf16ToUtf8(plat::GuidToString(plat::UuidCreateSequential()));
    proof.controller = controller;
    proof.phantom = phantom;
    proof.request = std::move(request);
    std::lock_guard lock(m_mutex);
    m_proofs.push_back(proof);
    WriteLocked(m_proofs.back(), 0);
    return proof.guid;
}

// The pointer may be used only while the mutex is held: a push_back in Begin or a Clear can
// invalidate it.
RemoteProof* RemoteStore::FindLocked(const std::string& guid) {
    for (RemoteProof& proof : m_proofs) {
        if (proof.guid == guid)
            return &proof;
    }
    return nullptr;
}

std::optional<RemoteProof> RemoteStore::Find(const std::string& guid) const {
    std::lock_guard lock(m_mutex);
    for (const RemoteProof& proof : m_proofs) {
        if (proof.guid != guid)
            continue;
        // The files are left out so that a state query does not copy whole images; their number
        // can still be read from the length of sizes.
        RemoteProof state;
        state.guid = proof.guid;
        state.controller = proof.controller;
        state.phantom = proof.phantom;
        state.sizes = proof.sizes;
        state.complete = proof.complete;
        state.aborted = proof.aborted;
        return state;
    }
    return std::nullopt;
}

size_t RemoteStore::AddFile(const std::string& guid, std::string file, uint64_t size) {
    std::lock_guard lock(m_mutex);
    RemoteProof* proof = FindLocked(guid);
    if (!proof)
        return 0;
    // Both vectors grow together, so one index names the same file in each.
    proof->files.push_back(std::move(file));
    proof->sizes.push_back(size);
    WriteLocked(*proof, proof->files.size() - 1);
    return proof->files.size();
}

void RemoteStore::Complete(const std::string& guid) {
    std::lock_guard lock(m_mutex);
    if (RemoteProof* proof = FindLocked(guid)) {
        proof->complete = true;
        WriteLocked(*proof, proof->files.size());
    }
}

void RemoteStore::Abort(const std::string& guid) {
    std::lock_guard lock(m_mutex);
    if (RemoteProof* proof = FindLocked(guid)) {
        proof->aborted = true;
        WriteLocked(*proof, proof->files.size());
    }
}

std::vector<RemoteProof> RemoteStore::Proofs() const {
    std::lock_guard lock(m_mutex);
    return m_proofs;
}

void RemoteStore::Clear() {
    std::lock_guard lock(m_mutex);
    m_proofs.clear();
}

void RemoteStore::WriteLocked(const RemoteProof& proof, size_t firstNewFile) {
    // A store that cannot be written keeps the proofs in memory only.
    const ProofStore store(m_folder, proof.controller, proof.phantom, proof.guid);
    if (!store.On())
        return;
    std::string error;
    // Begin writes the request here; the first AddFile also passes 0 but already has a file, so it
    // does not.
    if (firstNewFile == 0 && proof.files.empty())
        (void)store.Write("request.xml", proof.request, &error);
    for (size_t i = firstNewFile; i < proof.files.size(); ++i) {
        // With 10 bytes held of a 25-byte file nothing is stored, and its number stays unused on
        // disk.
        if (proof.files[i].size() == proof.sizes[i])
            (void)store.Write(FileName(i), proof.files[i], &error);
    }
    std::string summary = "guid " + proof.guid + "\ncontroller " + proof.controller + "\nphantom " +
                          proof.phantom + "\nfiles " + std::to_string(proof.files.size()) + "\n";
    for (size_t i = 0; i < proof.files.size(); ++i)
        summary += FileName(i) + " " + std::to_string(proof.sizes[i]) + " bytes" +
                   (proof.files[i].size() == proof.sizes[i] ? "" : " (too large to keep)") + "\n";
    // Aborted wins when both flags are set.
    summary += std::string("state ") +
               (proof.aborted    ? "aborted"
                : proof.complete ? "complete"
                                 : "open") +
               "\n";
    (void)store.Write("summary.txt", summary, &error);
}

}  // namespace sim
