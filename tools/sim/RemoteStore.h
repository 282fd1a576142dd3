// What the controllers' CSD services received for phantom proofers: each remote proof with
// its proof request document, its image files in the order they came and whether it was
// completed. Kept in memory for the tests and, when a store folder is set, written there byte
// for byte (ProofStore): <folder>/<controller>/<phantom>/<proof guid>/request.xml, file-001,
// file-002, ... and summary.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct RemoteProof {
    std::string guid;  // registry form, upper-case digits
    std::string controller;
    std::string phantom;
    std::string request;             // the proof request document as it came
    std::vector<std::string> files;  // the image files as they came (a larger one's start)
    std::vector<uint64_t> sizes;     // their sizes: above the bytes kept for a larger file
    bool complete = false;
    bool aborted = false;  // by the controller
};

class RemoteStore {
  public:
    // Empty: nothing is written to disk.
    void SetFolder(std::string folder);

    // A new proof; returns its GUID.
    std::string Begin(const std::string& controller, const std::string& phantom,
                      std::string request);
    // The proof's state for a request that names it (without its request and its files'
    // bytes); none when no such proof exists.
    std::optional<RemoteProof> Find(const std::string& guid) const;
    // Adds a file of `size` bytes whose first bytes `file` holds (all of them unless it is
    // larger than the simulator keeps; only a whole file is stored); returns how many files
    // the proof now has.
    size_t AddFile(const std::string& guid, std::string file, uint64_t size);
    void Complete(const std::string& guid);
    void Abort(const std::string& guid);

    std::vector<RemoteProof> Proofs() const;
    void Clear();

  private:
    RemoteProof* FindLocked(const std::string& guid);
    // Writes the files the proof has not yet on disk and the summary.
    void WriteLocked(const RemoteProof& proof, size_t firstNewFile);

    mutable std::mutex m_mutex;
    std::string m_folder;
    std::vector<RemoteProof> m_proofs;
};

}  // namespace sim
