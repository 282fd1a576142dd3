// The proofs an earlier run of the simulator kept in its store: every folder
// <root>/<controller>/<proofer>/<GUID>/ with the summary.txt a finished proof leaves, read
// back into the record the simulator keeps of a proof it received.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../ProofCatalog.h"

namespace sim::inbox {

// The record a summary.txt describes; nullopt for a text that is not one. `directory` is
// where it was found; the controller and proofer are those the summary names.
std::optional<ReceivedProof> ParseSummary(std::string_view text, const std::string& directory);

// Every proof kept below `root` (empty: none), ordered by the time its summary was written.
// Folders without a readable summary are passed over.
std::vector<ReceivedProof> KeptProofs(const std::string& root);

}  // namespace sim::inbox
