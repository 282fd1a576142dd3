// The protocol-17 proof request document ("PRF "): built from the proof request record and
// what the job knows besides (attempts left, packet size, halftone flag, message language,
// the media configuration's resolution). No network and no job are involved, so the
// document and its failures can be checked on their own.
//
// A document created here is complete: the proof settings, colour set-up (with the sealed
// identifiers of the ICC profiles, read through the "ProfileVault.ProfileFactory"
// component), imposition, dictionary and the "Proof" element that names the data files
// ("image0.iprf", ... one per separation of a halftone proof, one otherwise). A pre-built
// document (the record's JDFXml) is filled in place: its elements are reused and their
// attributes overwritten, and the description of the data ("Proof" and its files) is left
// to it; no file is named then.
//
// Checks beyond the element values: a halftone proof must give its number of separations
// (not 0, not 0xFFFFFFFF: 1001 "Invalid separations"); every double written must be finite
// (1001 "Invalid <field>"); the requested resolution must round to the media's (1001
// "Invalid resolution"). A requested resolution in dots per millimetre is taken as such
// (x 25.4); one that matches only when divided by 25.4 instead is accepted with a Warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/ProofRequest.h"
#include "jobs/JobTarget.h"
#include "platform/Xml.h"
#include "wire/DataPacket.h"

struct ProofRequestInputs17 {
    uint32_t nAdditionalAttempts = 0;                 // "numberAdditionalAttempts"
    uint32_t nPacketSize = wire::kDefaultPacketSize;  // "packetSize" of the "Proof" element
    bool bHalftone = false;                           // one file per separation
    std::u16string sLanguage = u"en-US";
    MediaResolutionLookup mediaResolution;  // of the record's media configuration
};

// What the job takes from a built document.
struct ProofRequestFiles17 {
    // False for a pre-built document: no file named, no resolution looked up.
    bool bDescribesData = false;
    std::vector<std::u16string> fileNames;  // in the order their data is sent
    MediaResolution mediaResolution;        // dots per inch
};

// Builds the document into io_document. With in_bPrebuilt false a new document is created
// (io_document is replaced); with it true io_document is the host's document, filled in
// place (an empty one, whose text did not parse, gets a new root). Throws CException (codes
// 1001, 1023, 1028, 1030, 1038) or plat::CComError (the profile component cannot be made).
ProofRequestFiles17 BuildProofRequestDocument17(const CProofRequest& in_request,
                                                const ProofRequestInputs17& in_inputs,
                                                plat::XmlDocument& io_document, bool in_bPrebuilt);

// The letters of a surface side: 0 "A" .. 25 "Z", 26 "BA", ... 675 "ZZ", 676 "BAA" (base 26
// with A as the digit 0).
std::u16string SurfaceSideLetters(uint32_t in_nSide);

// The file name of data file i: "image<i>.iprf".
std::u16string DataFileName(uint32_t in_nIndex);
