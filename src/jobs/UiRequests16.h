// What a protocol-16 job asks its controller's UI service ("USER", message type "XREQ") for
// 8-bit data, and how it reads the answers: the screen tiles (handed to the screening
// component as they come) and the colour table (Base64 in the answer, loaded by the colour
// component). No network here, so the documents and the reading of the answers can be checked
// on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/ComponentInterfaces.h"
#include "frame/ProofRequest.h"
#include "platform/CountedRef.h"
#include "platform/Guid.h"
#include "platform/Xml.h"

// <User type="requestScreenTiles"><RequestScreenTiles TileSet="Default"/></User>
plat::XmlDocument ScreenTilesRequest();

// The colour key of a job: its media configuration's media, ink, resolution text
// ("<width>X<height>") and screening.
struct ColorKey {
    std::u16string sMedia;
    std::u16string sInk;
    std::u16string sResolution;
    std::u16string sScreening;
};

// <User type="requestColorTable"><RequestColorTable DCPType="PCT|Calibration"/><ColorKey
// media ink resolution screening spectrophotometer=""/></User>: "PCT" for NotCalibrated,
// "Calibration" for Calibrated and Certified; any other workflow: Error line "Unknown workflow
// type", CException 1027.
plat::XmlDocument ColorTableRequest(TavrinWorkflow in_eWorkflow, const ColorKey& in_key);

// The "UiUpdate/Server/ScreenTiles" element of an answer; none when it has none.
plat::XmlElement ScreenTilesOf(const plat::XmlDocument& in_answer);

// The screen set of a "ScreenTiles" element, made by the screening component. None (after an
// Error line "Failed retrieving screen tiles") when the component makes no set, or when the
// set is not one the job can screen with: every one of the four screens must exist and report
// the same input depth, from 1 to 16. Throws plat::CComError when the component fails.
plat::CCountedRef<IScreenSet> MakeScreenSet(const plat::XmlElement& in_tiles);

// The four screens of a set MakeScreenSet accepted, and their input depth.
struct Screens {
    plat::CCountedRef<IScreen> planes[4];
    uint32_t nDepth = 0;
};
// Throws plat::CComError when the set does not give them (MakeScreenSet checked that it does).
Screens ScreensOf(IScreenSet* in_pSet);

// What a colour table answer carries.
struct ColorTableAnswer {
    std::vector<uint8_t> bytes;  // the decoded table
    plat::GUID guid{};           // "Guid"; nil when absent or not a GUID
};

// Reads the "UiUpdate/Server/ColorTable" element: "status" must be "OK", "DataSize" a
// decimal number above 0 and at most the length of "Data", the first DataSize characters of
// "Data" must decode to at least one byte. Otherwise an Error line ("Failed retrieving color
// table", or "Failed decoding color table" for the size and the data) and CException 1025
// with in_sProoferName as parameter 0. Throws 1013 when the bytes cannot be held.
ColorTableAnswer ReadColorTableAnswer(const plat::XmlDocument& in_answer,
                                      const std::u16string& in_sProoferName);

// The colour table of decoded bytes: written to an in-memory stream, loaded from the stream's
// clone by the colour component, made into a table (intent 0, options 1). A stream that cannot
// be made, cloned or written: Error line and CException 1025 with in_sProoferName. Throws
// plat::CComError when the component fails (a table it refuses included).
plat::CCountedRef<IColorTable> LoadColorTable(const std::vector<uint8_t>& in_bytes,
                                              const std::u16string& in_sProoferName);
