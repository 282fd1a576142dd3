// Where the simulator keeps what it received, for people to look at: one folder per proof,
// <root>/<controller>/<proofer>/<GUID>/. Every path part is made safe first (no separators,
// no "." or ".."), so names that come from outside never lead out of the root.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

// A name made fit to be one path part: separators, control characters and NUL become "_",
// and "", "." and ".." become "_" too. At most 120 bytes.
std::string SafePathPart(std::string_view text);

class ProofStore {
  public:
    ProofStore() = default;  // off: nothing is written
    // Creates the proof's folder below `root` (empty: off). When it cannot be created the
    // store stays off and Problem() says why.
    ProofStore(const std::string& root, const std::string& controller, const std::string& proofer,
               const std::string& guid);

    bool On() const { return !m_folder.empty(); }
    const std::string& Folder() const { return m_folder; }
    const std::string& Problem() const { return m_problem; }
    // The path of a file of the proof (`name` is one of the simulator's own file names).
    std::string PathOf(std::string_view name) const;

    // Writes a whole file; false with the reason in *error when it cannot (or when off).
    bool Write(std::string_view name, const void* data, size_t size, std::string* error) const;
    bool Write(std::string_view name, std::string_view text, std::string* error) const {
        return Write(name, text.data(), text.size(), error);
    }

  private:
    std::string m_folder;
    std::string m_problem;
};

}  // namespace sim
