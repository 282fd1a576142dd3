// The protocol-16 proof request document ("PRF "): built from the proof request record and
// what the job knows besides (packet size, the media and ink of its media configuration, the
// colour table's calibration GUID, the media configuration's resolution). No network and no
// job are involved, so the document and its failures can be checked on their own.
//
// The document is always built from nothing; a pre-built document (the record's JDFXml) is
// sent as it is, and then no file is named and no encoder is made. A built document names one
// data file, "image.iprf". The ICC profiles carry the identifiers of the sealed-profile
// component ("ProfileVault.ProfileFactory"), which is made for every built document, also
// one without profiles.
//
// Checks beyond the element values: every double written must be finite (1001 "Invalid
// <field>"), the media resolution usable and the requested resolution the media's (1001
// "Invalid resolution", as for protocol 17), the workflow one of the three (1027).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/ProofRequest.h"
#include "jobs/JobTarget.h"
#include "platform/Guid.h"
#include "platform/Xml.h"
#include "wire/DataPacket.h"

struct ProofRequestInputs16 {
    uint32_t nPacketSize = wire::kDefaultPacketSize;  // "packetSize" of the "Proof" element
    std::u16string sMedia;                            // "mediaType"
    std::u16string sInk;                              // "inkType"
    plat::GUID calibrationGuid{};           // "calibrationGuid" (not written for NotCalibrated)
    MediaResolutionLookup mediaResolution;  // of the record's media configuration
};

// What the job takes from a built document.
struct ProofRequestFiles16 {
    // False for a pre-built document: nothing was built, no file named.
    bool bDescribesData = false;
    std::vector<std::u16string> fileNames;  // {"image.iprf"}
    MediaResolution mediaResolution;        // dots per inch
};

// The one data file of a protocol-16 proof.
inline constexpr char16_t kProtocol16FileName[] = u"image.iprf";

// With in_bPrebuilt false replaces io_document with a new document; with it true leaves
// io_document as it is and returns at once. Throws CException (codes 1001, 1023, 1027) or
// plat::CComError (the profile component cannot be made).
ProofRequestFiles16 BuildProofRequestDocument16(const CProofRequest& in_request,
                                                const ProofRequestInputs16& in_inputs,
                                                plat::XmlDocument& io_document, bool in_bPrebuilt);
