// tavrin caps: what a proofer can do, as tables or as JSON.
#include <iostream>
#include <map>

#include "Commands.h"
#include "Progress.h"
#include "SettingsTable.h"
#include "Table.h"
#include "Text.h"

namespace cli {
namespace {

std::string YesNo(const Json& value) {
    return value.get<bool>() ? "yes" : "no";
}

std::string Text(const Json& value) {
    return value.get<std::string>();
}

// Each ICC profile's row number in the profile table ("1", "2", ...), by profileId.
std::map<std::string, std::string> ProfileNumbers(const Json& caps) {
    // The numbers agree with the "#" column of PrintICCProfiles only because both walk
    // caps["iccProfiles"] in the same order and count from 1. Sorting or filtering one of them
    // means changing the other. If a profileId occurs twice, the later row wins.
    std::map<std::string, std::string> numbers;
    for (size_t i = 0; i < caps["iccProfiles"].size(); ++i)
        numbers[Text(caps["iccProfiles"][i]["profileId"])] = std::to_string(i + 1);
    return numbers;
}

// The profiles that apply to a media configuration, by their row in the profile table (an
// identifier the table does not hold is shown as it is).
std::string ProfileRefs(const Json& media, const std::map<std::string, std::string>& numbers) {
    std::string refs;
    for (const auto& id : media["profileIds"]) {
        const auto found = numbers.find(Text(id));
        // With profile A in row 2 and X not in the table, the identifiers A and X give "2, X". A
        // configuration without profiles gives "-", so the cell is not blank.
        refs += (refs.empty() ? "" : ", ") + (found != numbers.end() ? found->second : Text(id));
    }
    return refs.empty() ? "-" : refs;
}

void PrintHeader(std::ostream& out, const Json& caps) {
    out << "Proofer     " << Text(caps["fullName"]) << '\n'
        << "Controller  " << Text(caps["controllerName"]) << '\n'
        << "Type        " << Text(caps["prooferType"]) << '\n'
        << "Product     " << Text(caps["product"]) << '\n'
        << "Address     " << Text(caps["host"]) << " port " << caps["port"].get<uint32_t>() << '\n';
    // The "remote" entry may be absent, so its presence is tested before it is read; the line is
    // then left out.
    if (caps.contains("remote"))
        out << "Remote      " << YesNo(caps["remote"]) << '\n';
}

void PrintMediaConfigurations(std::ostream& out, const Json& caps) {
    const auto numbers = ProfileNumbers(caps);
    CTable table({"#", "Name", "Media", "Ink", "Screening", "Resolution", "Calibrated", "Certified",
                  "Fast scan", "Profiles", "GUID"});
    // row numbers the lines and, after the loop, is also the total for the heading. That is why
    // the heading is printed after the table is filled. With no entries the heading still appears,
    // with (0), and the table is skipped.
    size_t row = 0;
    for (const auto& m : caps["mediaConfigurations"]) {
        table.AddRow({std::to_string(++row), Text(m["friendlyName"]), Text(m["media"]),
                      Text(m["ink"]), Text(m["screening"]),
                      ShortNumber(m["resWidth"].get<double>()) + " x " +
                          ShortNumber(m["resHeight"].get<double>()) + " " +
                          Text(m["resolutionUnitsName"]),
                      YesNo(m["isCalibrated"]), YesNo(m["isCertified"]),
                      m["resFastScanIsWidth"].get<bool>() ? "width" : "height",
                      ProfileRefs(m, numbers), Text(m["guid"])});
    }
    out << "\nMedia configurations (" << row << ")\n";
    if (!table.Empty())
        table.Print(out);
}

void PrintLayouts(std::ostream& out, const Json& caps) {
    // The default layout is identified by its GUID text, not its name, and compared character by
    // character, so both must be written in the same form for the "*" to appear.
    const std::string defaultLayout = Text(caps["defaultLayout"]);
    CTable table(
        {"#", "Name", "Cell", "Tiling", "Offset", "Impositions", "Certifiable", "Default", "GUID"});
    size_t row = 0;
    for (const auto& l : caps["layouts"]) {
        table.AddRow({std::to_string(++row), Text(l["name"]),
                      ShortNumber(l["cellWidth"].get<double>()) + " x " +
                          ShortNumber(l["cellHeight"].get<double>()) + " " + Text(l["unitsName"]),
                      YesNo(l["allowTiling"]), YesNo(l["allowOffset"]),
                      YesNo(l["allowImpositions"]), YesNo(l["isCertifiable"]),
                      Text(l["guid"]) == defaultLayout ? "*" : "", Text(l["guid"])});
    }
    out << "\nLayouts (" << row << ")\n";
    if (!table.Empty())
        table.Print(out);
}

void PrintICCProfiles(std::ostream& out, const Json& caps) {
    CTable table({"#", "Description", "Usage", "Output", "Profile ID"});
    size_t row = 0;
    for (const auto& p : caps["iccProfiles"]) {
        table.AddRow({std::to_string(++row), Text(p["description"]), Text(p["usageComment"]),
                      YesNo(p["output"]), Text(p["profileId"])});
    }
    out << "\nICC profiles (" << row << ")\n";
    if (!table.Empty())
        table.Print(out);
}

// The proofers the library lists under a controller name ("Sim Lab 17" ->
// "Sim Lab 17/Contone", ...); empty for a proofer's full name.
std::vector<std::string> ProofersOfController(const std::string& name) {
    // A name holding one of these characters is taken for a full name, and the library's list is
    // not asked for at all.
    if (name.find_first_of("/#:") != std::string::npos)
        return {};
    std::vector<std::string> proofers;
    for (const std::string& listed : GetProoferNames(ListKind::All)) {
        // rfind with position 0 tests for a prefix. The added "/" keeps "Sim Lab 1" from matching
        // "Sim Lab 17/Contone".
        if (listed.rfind(name + "/", 0) == 0)
            proofers.push_back(listed);
    }
    return proofers;
}

}  // namespace

// Falls back to 60000 ms when the setting is not in the table. Dividing by 1000.0 rather than 1000
// keeps fractions, so 2500 ms counts as 2.5 s.
std::string WaitingFor(const std::string& name) {
    const Setting* setting = FindSetting("TAVRINTimeoutLong");
    const uint32_t ms = setting ? EffectiveValue(*setting).get<uint32_t>() : 60000;
    return "waiting for " + name + " (up to " + ShortNumber(ms / 1000.0) + " s)";
}

// Opens the session first, because its API version decides how the record is turned into JSON, and
// keeps it until the command returns. The capabilities are then fetched once and serve both kinds
// of output: the JSON text or the four printed sections.
int RunCaps(const GlobalOptions& options, const CapsArgs& args) {
    const CSession session(options.session);
    std::vector<std::string> proofers;
    Json caps;
    {
        // The block ends the progress object's life before anything below is printed; proofers and
        // caps are declared outside it because they are used afterwards.
        const CProgress progress(WaitingFor(args.proofer));
        proofers = ProofersOfController(args.proofer);
        caps = CCapabilitiesRecord(args.proofer).ToJson(session.ApiVersion());
    }
    // A controller name with several proofers is ambiguous, so the user is told which one was
    // used, by the fullName in the record itself. The note goes to stderr, which leaves stdout as
    // pure JSON under args.json.
    if (proofers.size() > 1) {
        std::string list;
        for (const std::string& proofer : proofers)
            list += (list.empty() ? "" : ", ") + proofer;
        std::cerr << "tavrin: " << args.proofer << " has " << proofers.size() << " proofers ("
                  << list << "); showing " << Text(caps["fullName"])
                  << " (name one of them to choose)\n";
    }
    if (args.json) {
        std::cout << JsonText(caps);
        return kExitSuccess;
    }
    PrintHeader(std::cout, caps);
    PrintMediaConfigurations(std::cout, caps);
    PrintLayouts(std::cout, caps);
    PrintICCProfiles(std::cout, caps);
    return kExitSuccess;
}

}  // namespace cli
