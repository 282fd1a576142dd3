// ProoferName: the names by which the library and its host speak of a proofer.
//
// A full name is the controller name alone for the controller's own proofer, else the
// controller name, "/" and the proofer's name (Join, the one rule that puts a name
// together). A host may also pass controller "#" n (the n-th proofer), controller ":" port
// (the proofer at that DFE port), a backslash for the "/", and "127.0.0.1" as controller for
// the controller on this machine (Parse). A phantom proofer is named exactly as its
// controller lists it (ParsePhantom takes such a name apart).
#pragma once

#include <string>
#include <string_view>

struct ProoferName {
    static constexpr int kFirstDfePort = 30208;
    // The controller name that stands for the controller on this machine.
    static constexpr std::u16string_view kThisMachine = u"127.0.0.1";

    enum class Mode { FirstProofer, ByName, ByIndex, ByPort };

    std::u16string sName;  // the name as it was passed
    Mode mode = Mode::FirstProofer;
    std::u16string sController;   // friendly name, host name or dotted address
    std::u16string sProoferPart;  // after "/" (or "\")
    int nIndex = 0;               // "#" n: n - 1 (0 for n below 1)
    int nDfePort = kFirstDfePort;
    int nUiPort = kFirstDfePort + 1;

    // A name as the host passes it. Each separator is looked for in the whole name, in this
    // order: "/" (a backslash when there is no "/"), "#", ":"; each one found sets the
    // controller to the text before it. A "#" or ":" part that is not a decimal number (an
    // optional sign and ASCII digits, of any length), or a DFE or UI port outside 1..65535,
    // is CException 1003 with the name; "#" with 0 or a negative number of any size is the
    // first proofer.
    static ProoferName Parse(const std::u16string& in_sName);

    // A phantom proofer's name as its controller lists it, split at its first "/" into the
    // controller part and the proofer part; without a "/" both are the whole name.
    static ProoferName ParsePhantom(const std::u16string& in_sName);

    // The phantom proofer a parsed name with a proofer part may mean: the name itself, or for
    // the controller "127.0.0.1" this machine's host name, "/" and the proofer part. Phantom
    // names are matched as the controller lists them, so this is a plain concatenation.
    std::u16string PhantomName() const;

    // The full name: the controller name when the proofer part is empty or equals it (exact
    // comparison), else controller name + "/" + proofer part.
    static std::u16string Join(std::u16string_view in_sController, std::u16string_view in_sProofer);
};
