// The library's proofer records, held for as long as the tool reads them and handed back
// with their release call, and their content as JSON (the model both the tables and the
// --json output are made from).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavrin/tavrin.h"

namespace cli {

using Json = nlohmann::ordered_json;  // keys in the order they are written

// TAVRIN_PROOFER_LIST_... of "discovered", "phantom" or "all".
enum class ListKind : uint32_t {
    Discovered = TAVRIN_PROOFER_LIST_DISCOVERED,
    Phantom = TAVRIN_PROOFER_LIST_PHANTOM,
    All = TAVRIN_PROOFER_LIST_ALL,
};

// The names of TAVRIN_GetFilteredProoferList.
std::vector<std::string> GetProoferNames(ListKind kind);

// TAVRIN_GetProoferCapabilities / TAVRIN_ReleaseProoferCapabilities.
class CCapabilitiesRecord {
  public:
    explicit CCapabilitiesRecord(const std::string& prooferName);

    // The record in the layout of the API version it was fetched with (2 or later).
    Json ToJson(int apiVersion) const;

  private:
    struct Release {
        void operator()(ProoferCapabilities* record) const;
    };
    std::unique_ptr<ProoferCapabilities, Release> m_record;
};

// A proof state's name ("printing"), "unknown" for a value outside the list.
std::string ProofStatusName(ProofStatus status);

// Writes JSON for people and tools alike: indented, ill-formed text replaced.
std::string JsonText(const Json& value);

}  // namespace cli
