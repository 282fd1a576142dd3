// Discovery responses of one controller, taken as the registry hands them over, by a
// controller info whose CSD monitor never runs (no thread, no connection). The input is up to
// kMaxRecords chunks of 516 bytes: a record (zeros where the input is shorter) and the
// sender's IPv4 address. Each record is given twice; the second time is never a change. After
// each record the stored state, the lookups, the name lists and the dump are read back and
// checked against the last record that counted as a change.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "discovery/ControllerInfo.h"
#include "discovery/DynamicDiscovery.h"
#include "platform/Text.h"
#include "wire/DiscoveryRecord.h"

namespace {

constexpr size_t kChunkSize = disc::kRecordSize + 4;
constexpr size_t kMaxRecords = 4;

void IgnoreName(void*, const std::u16string&) {}

bool ListedOnce(const std::vector<std::u16string>& in_list, const std::u16string& in_sName) {
    return std::count_if(in_list.begin(), in_list.end(), [&](const std::u16string& s) {
               return plat::EqualsNoCase(s, in_sName);
           }) == 1;
}

void CheckUnique(const std::vector<std::u16string>& in_list) {
    for (const std::u16string& sName : in_list)
        FUZZ_CHECK(ListedOnce(in_list, sName));
}

// What the controller info is expected to hold.
struct Model {
    disc::DiscoveryRecord last;
    std::u16string sFriendlyName = u"Controller";
    std::u16string sAddress = u"0.0.0.0";

    Model() { last.setCsdPort(CControllerInfo::kDefaultCsdPort); }

    // The code and unicast flag always follow the response; the rest only a change, which
    // the table flag defines: the sequence number (or, when it is 0, every byte), else the
    // text and the friendly name. A new address is a change as well.
    bool Take(const disc::DiscoveryRecord& in_record, const std::u16string& in_sAddress) {
        std::copy_n(in_record.bytes().begin() + disc::kOffCode, 4,
                    last.bytes().begin() + disc::kOffCode);
        last.bytes()[disc::kOffUnicastFlag] = in_record.bytes()[disc::kOffUnicastFlag];
        bool bChanged = false;
        if (in_record.tableFlag() != 0)
            bChanged = in_record.seq() != 0 ? in_record.seq() != last.seq()
                                            : in_record.bytes() != last.bytes();
        else
            bChanged =
                in_record.text() != last.text() || in_record.friendlyName() != last.friendlyName();
        bChanged = bChanged || !plat::EqualsNoCase(in_sAddress, sAddress);
        if (bChanged) {
            last = in_record;
            sFriendlyName = CDynamicDiscovery::FriendlyName(in_record);
            sAddress = in_sAddress;
        }
        return bChanged;
    }
};

void CheckUpdate(const CControllerInfo& in_info, const Model& in_model, bool in_bChanged,
                 const DiscoveryUpdate& in_update) {
    // Nothing is monitored, so nothing is removed, restarted or released.
    FUZZ_CHECK(in_update.removedNames.empty());
    FUZZ_CHECK(in_update.restarts.empty());
    FUZZ_CHECK(in_update.released.empty());
    const std::vector<std::u16string>& changed = in_update.changedNames;
    if (!in_bChanged) {
        FUZZ_CHECK(changed.empty());
        return;
    }
    CheckUnique(changed);
    const disc::DiscoveryRecord& last = in_model.last;
    if (last.tableFlag() == 0) {
        FUZZ_CHECK(changed.size() == 1 && changed[0] == in_model.sFriendlyName);
        return;
    }
    size_t nValid = 0;
    for (size_t i = 0; i < last.entryCount(); ++i) {
        const disc::ProoferEntry entry = last.entry(i);
        if (!entry.valid())
            continue;
        ++nValid;
        const std::u16string sFull = in_info.MakeProoferName(CDynamicDiscovery::ProoferName(entry));
        FUZZ_CHECK(ListedOnce(changed, sFull));
    }
    FUZZ_CHECK(changed.size() <= nValid);
}

void CheckMatch(const ProoferMatch& in_match, size_t in_nIndex,
                const disc::ProoferEntry& in_entry) {
    FUZZ_CHECK(in_match.sRawName == CDynamicDiscovery::ProoferName(in_entry));
    FUZZ_CHECK(in_match.nIndex == static_cast<int>(in_nIndex));
    FUZZ_CHECK(in_match.nDfePort == in_entry.dfePort);
    FUZZ_CHECK(in_match.nUiPort == in_entry.uiPort);
}

void CheckLookups(const CControllerInfo& in_info, const Model& in_model) {
    FUZZ_CHECK(in_info.GetFriendlyName() == in_model.sFriendlyName);
    FUZZ_CHECK(in_info.GetAddress() == in_model.sAddress);
    FUZZ_CHECK(in_info.MonitoredProoferNames().empty());
    FUZZ_CHECK(!in_info.GetFirstMonitor());

    plat::WLine dump;
    dump << u"{Name=" << in_model.sFriendlyName << u" IP=" << in_model.sAddress << u" LastDisc="
         << CDynamicDiscovery::DumpRecord(in_model.last) << u" MonitoredProofers=0}";
    FUZZ_CHECK(in_info.Dump() == dump.str());

    std::vector<std::u16string> discovered;
    std::vector<std::u16string> phantom;
    std::vector<std::u16string> both;
    in_info.GetProoferNames(discovered, 0);
    in_info.GetProoferNames(phantom, 1);
    in_info.GetProoferNames(both, 2);
    CheckUnique(discovered);
    FUZZ_CHECK(phantom.empty());  // no CSD query was ever made
    FUZZ_CHECK(both == discovered);

    const disc::DiscoveryRecord& last = in_model.last;
    const std::u16string& sFriendly = in_model.sFriendlyName;
    if (last.tableFlag() == 0) {
        FUZZ_CHECK(discovered.size() == 1 && discovered[0] == sFriendly);
        const bool bNamed = !sFriendly.empty();
        FUZZ_CHECK(static_cast<bool>(in_info.FindProofer(sFriendly)) == bNamed);
        FUZZ_CHECK(in_info.FindFirstEntry().sRawName == sFriendly);
        FUZZ_CHECK(in_info.FindEntryByIndex(0).sRawName == sFriendly);
        FUZZ_CHECK(in_info.FindEntryByPort(30208).sRawName == sFriendly);
        FUZZ_CHECK(!in_info.FindEntryByIndex(1));
        return;
    }

    FUZZ_CHECK(!in_info.FindEntryByIndex(-1));
    FUZZ_CHECK(!in_info.FindEntryByIndex(static_cast<int>(last.entryCount())));
    std::optional<size_t> firstValid;
    for (size_t i = 0; i < last.entryCount(); ++i) {
        const disc::ProoferEntry entry = last.entry(i);
        const std::u16string sRawName = CDynamicDiscovery::ProoferName(entry);
        const ProoferMatch byIndex = in_info.FindEntryByIndex(static_cast<int>(i));
        FUZZ_CHECK(static_cast<bool>(byIndex) == (entry.dfePort != 0 && !sRawName.empty()));
        if (byIndex)
            CheckMatch(byIndex, i, entry);
        if (!entry.valid())
            continue;
        if (!firstValid)
            firstValid = i;
        FUZZ_CHECK(ListedOnce(discovered, in_info.MakeProoferName(sRawName)));
        if (sRawName.empty())
            continue;
        // The first valid entry of that name answers, which may be an earlier one.
        const ProoferMatch byName = in_info.FindProofer(sRawName);
        FUZZ_CHECK(byName && byName.nIndex >= 0 && byName.nIndex <= static_cast<int>(i));
        FUZZ_CHECK(plat::EqualsNoCase(byName.sRawName, sRawName));
        // An earlier entry may serve the same port (and answer with an empty name).
        const ProoferMatch byPort = in_info.FindEntryByPort(entry.dfePort);
        FUZZ_CHECK(byPort.nIndex >= 0 && byPort.nIndex <= static_cast<int>(i));
        FUZZ_CHECK(byPort.nDfePort == entry.dfePort);
    }
    const ProoferMatch first = in_info.FindFirstEntry();
    if (firstValid)
        CheckMatch(first, *firstValid, last.entry(*firstValid));
    else
        FUZZ_CHECK(!first);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh controller info for every input: what one input leaves behind never changes
    // another.
    const CControllerInfoRef info = CControllerInfo::CreateControllerInfo(
        u"Controller", u"0.0.0.0", &IgnoreName, &IgnoreName, nullptr, false);
    Model model;
    for (size_t n = 0; n < kMaxRecords && n * kChunkSize < size; ++n) {
        const uint8_t* chunk = data + n * kChunkSize;
        const size_t nChunk = std::min(size - n * kChunkSize, kChunkSize);
        disc::DiscoveryRecord record;
        std::memcpy(record.bytes().data(), chunk, std::min(nChunk, disc::kRecordSize));
        in_addr address{};
        if (nChunk == kChunkSize)
            std::memcpy(&address, chunk + disc::kRecordSize, 4);
        char text[INET_ADDRSTRLEN] = {};
        FUZZ_CHECK(::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr);
        const std::u16string sAddress = plat::Utf8ToUtf16(text);

        DiscoveryUpdate update;
        info->ProcessDiscoveryResponse(record, sAddress, update);
        const bool bChanged = model.Take(record, sAddress);
        CheckUpdate(*info, model, bChanged, update);
        CheckLookups(*info, model);

        DiscoveryUpdate again;
        info->ProcessDiscoveryResponse(record, sAddress, again);
        FUZZ_CHECK(again.Empty());
        FUZZ_CHECK(!model.Take(record, sAddress));
        CheckLookups(*info, model);
    }
    return 0;
}
