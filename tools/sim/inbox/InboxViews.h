// The proof inbox as JSON (for scripts) and as HTML pages (for people), from a snapshot.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "InboxSnapshot.h"

namespace sim::inbox {

nlohmann::json ControllersJson(const Snapshot& snapshot);
nlohmann::json ProofJson(const ProofRow& proof);
nlohmann::json ProofsJson(const Snapshot& snapshot);
nlohmann::json ViolationsJson(const Snapshot& snapshot);
// Everything: {"controllers": ..., "proofs": ..., "violations": ...}.
nlohmann::json InboxJson(const Snapshot& snapshot);

// The inbox page: controllers, proofers, received proofs (kept current by a small script
// that asks /api/proofs), violations.
std::string IndexPage(const Snapshot& snapshot);

// One proof: its counts, files, violations, preview and request documents (pretty-printed).
struct RequestDocument {
    std::string name;  // "request1.xml"
    std::string text;  // as received
};
std::string ProofPage(const ProofRow& proof, const std::vector<RequestDocument>& documents,
                      bool hasPreview);

std::string HtmlEscape(const std::string& text);

}  // namespace sim::inbox
