/*
 * Builds the two requests for screen tiles and colour tables and turns their answers into
 * component objects. Tiles go from the answer through ScreenTilesOf to MakeScreenSet, and
 * ScreensOf then takes the four planes out of the set. A colour table goes from
 * ReadColorTableAnswer, which decodes its bytes, to LoadColorTable. Unusable colour data is
 * refused with ERR_COLOR_TABLE and the proofer's name, whereas failed engine calls surface as COM
 * errors.
 */
#include "jobs/UiRequests16.h"

#include <new>

#include "components/ComponentCatalog.h"
#include "components/MemoryStream.h"
#include "frame/Exception.h"
#include "frame/Logging.h"
#include "platform/Text.h"
#include "support/Base64Coder.h"

namespace {

// Upper limit of a screen's input depth, applied both when a set is made and when its planes are
// taken.
constexpr int32_t kLargestDepth = 16;

// Throws the COM error of a failed component call.
void Check(plat::HRESULT in_hr) {
    if (!plat::Succeeded(in_hr))
        throw plat::CComError(in_hr);
}

[[noreturn]] void RefuseColorTable(std::u16string_view in_sLog,
                                   const std::u16string& in_sProoferName) {
    LOG_ERROR(in_sLog);
    throw TAVRIN_EXCEPTION(ERR_COLOR_TABLE).SetParam(0, in_sProoferName);
}

// A component of the catalog with interface I; E_NOINTERFACE when it has not.
template <class I>
plat::CCountedRef<I> CreateComponent(std::u16string_view in_sId) {
    plat::CCountedRef<IComponent> component;
    Check(CComponentCatalog::CreateInstance(in_sId, component));
    plat::CCountedRef<I> result = QueryComponent<I>(component);
    if (!result)
        throw plat::CComError(plat::E_NOINTERFACE);
    return result;
}

}  // namespace

plat::XmlDocument ScreenTilesRequest() {
    plat::XmlDocument document = plat::XmlDocument::Create(u"User");
    plat::XmlElement root = document.Root();
    root.SetAttribute(u"type", u"requestScreenTiles");
    root.AppendChild(u"RequestScreenTiles").SetAttribute(u"TileSet", u"Default");
    return document;
}

plat::XmlDocument ColorTableRequest(TavrinWorkflow in_eWorkflow, const ColorKey& in_key) {
    std::u16string_view sType;
    // Decided before the document is created, so an unknown workflow throws with nothing built.
    // Calibrated and Certified ask for the same table type.
    switch (in_eWorkflow) {
        case TavrinWorkflow::NotCalibrated:
            sType = u"PCT";
            break;
        case TavrinWorkflow::Calibrated:
        case TavrinWorkflow::Certified:
            sType = u"Calibration";
            break;
        default:
            LOG_ERROR(u"Unknown workflow type");
            throw TAVRIN_EXCEPTION(ERR_UNKNOWN_WORKFLOW);
    }
    plat::XmlDocument document = plat::XmlDocument::Create(u"User");
    plat::XmlElement root = document.Root();
    root.SetAttribute(u"type", u"requestColorTable");
    root.AppendChild(u"RequestColorTable").SetAttribute(u"DCPType", sType);
    plat::XmlElement key = root.AppendChild(u"ColorKey");
    key.SetAttribute(u"media", in_key.sMedia);
    key.SetAttribute(u"ink", in_key.sInk);
    key.SetAttribute(u"resolution", in_key.sResolution);
    key.SetAttribute(u"screening", in_key.sScreening);
    key.SetAttribute(u"spectrophotometer", u"");
    return document;
}

// Gives an empty element both for an answer without a root and for one without tiles; the caller
// has to test for it.
plat::XmlElement ScreenTilesOf(const plat::XmlDocument& in_answer) {
    const plat::XmlElement root = in_answer.Root();
    return root ? root.Find(u"UiUpdate/Server/ScreenTiles") : plat::XmlElement();
}

// Two kinds of failure: a component call that fails throws, while a set that was made but cannot
// be used is logged and returned as an empty reference.
plat::CCountedRef<IScreenSet> MakeScreenSet(const plat::XmlElement& in_tiles) {
    const auto builder = CreateComponent<IFactoryBuilder>(kHalftoneEngineId);
    plat::CCountedRef<IScreenFactory> factory;
    Check(builder->CreateFactory(0, factory));
    if (!factory)
        throw plat::CComError(plat::E_POINTER);
    plat::CCountedRef<IScreenSet> set;
    Check(factory->CreateScreenSet(in_tiles, set));
    bool bUsable = static_cast<bool>(set);
    int32_t nFirstDepth = 0;
    // All four screens must exist and share one depth from 1 to 16. Depths 8, 8, 8, 1 fail at k =
    // 3; the loop stops at the first failure.
    for (uint32_t k = 0; bUsable && k < 4; ++k) {
        plat::CCountedRef<IScreen> screen;
        int32_t nDepth = 0;
        // The order matters: the screen is tested before it is asked for its depth, and the depth
        // is compared only after that call succeeded.
        bUsable = plat::Succeeded(set->GetScreen(k, screen)) && screen &&
                  plat::Succeeded(screen->GetInputDepth(&nDepth)) && nDepth >= 1 &&
                  nDepth <= kLargestDepth && (k == 0 || nDepth == nFirstDepth);
        if (k == 0)
            nFirstDepth = nDepth;
    }
    if (!bUsable) {
        LOG_ERROR(u"Failed retrieving screen tiles");
        return {};
    }
    return set;
}

// Reads the depth from plane 0 alone and relies on MakeScreenSet having found the four equal.
// in_pSet must not be null.
Screens ScreensOf(IScreenSet* in_pSet) {
    Screens screens;
    for (uint32_t k = 0; k < 4; ++k) {
        Check(in_pSet->GetScreen(k, screens.planes[k]));
        if (!screens.planes[k])
            throw plat::CComError(plat::E_POINTER);
    }
    int32_t nDepth = 0;
    Check(screens.planes[0]->GetInputDepth(&nDepth));
    // Checked while still signed: a negative depth would turn into a huge one in the cast below.
    if (nDepth < 1 || nDepth > kLargestDepth)
        throw plat::CComError(plat::E_UNEXPECTED);
    screens.nDepth = static_cast<uint32_t>(nDepth);
    return screens;
}

ColorTableAnswer ReadColorTableAnswer(const plat::XmlDocument& in_answer,
                                      const std::u16string& in_sProoferName) {
    const plat::XmlElement root = in_answer.Root();
    const plat::XmlElement table =
        root ? root.Find(u"UiUpdate/Server/ColorTable") : plat::XmlElement();
    if (!table || table.AttributeOr(u"status", u"") != u"OK")
        RefuseColorTable(u"Failed retrieving color table", in_sProoferName);
    const std::u16string sData = table.AttributeOr(u"Data", u"");
    // A signed number: a negative size is refused, not read as a huge one.
    const std::optional<int64_t> nSize = plat::ParseInt(table.AttributeOr(u"DataSize", u""));
    // DataSize counts characters of the text, not bytes, so it may not exceed the text's length.
    // The sign is tested before the unsigned cast, and the INT32_MAX limit keeps the cast in the
    // decoder call from overflowing.
    if (!nSize || *nSize <= 0 || static_cast<uint64_t>(*nSize) > sData.size() || *nSize > INT32_MAX)
        RefuseColorTable(u"Failed decoding color table", in_sProoferName);
    ColorTableAnswer answer;
    if (const std::optional<std::u16string> sGuid = table.Attribute(u"Guid"))
        answer.guid = plat::GuidFromText(*sGuid);
    // Rounds up to whole groups of four characters, three bytes each: 10 characters give 13 / 4 =
    // 3 groups, so 9 bytes. In 64 bits the addition cannot overflow.
    const uint64_t nCapacity = (static_cast<uint64_t>(*nSize) + 3) / 4 * 3;
    try {
        answer.bytes.resize(static_cast<size_t>(nCapacity));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(u"Failed allocating memory");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
    const uint32_t nDecoded = Base64Decode(sData.data(), static_cast<int32_t>(*nSize),
                                           answer.bytes.data(), static_cast<uint32_t>(nCapacity));
    if (nDecoded == 0)
        RefuseColorTable(u"Failed decoding color table", in_sProoferName);
    // The capacity is an upper bound; the unused tail is cut off. Four characters with one pad
    // reserve 3 bytes and keep 2.
    answer.bytes.resize(nDecoded);
    return answer;
}

plat::CCountedRef<IColorTable> LoadColorTable(const std::vector<uint8_t>& in_bytes,
                                              const std::u16string& in_sProoferName) {
    // Logs the code as a signed decimal, so E_FAIL appears as -2147467259. RefuseColorTable
    // throws, so nothing after a call of this runs.
    const auto failed = [&](std::u16string_view in_sWhat, plat::HRESULT in_hr) {
        plat::WLine text;
        text << in_sWhat << static_cast<int32_t>(in_hr);
        RefuseColorTable(text.str(), in_sProoferName);
    };
    plat::CCountedRef<IByteStream> stream;
    plat::HRESULT hr = CMemoryStream::Create(stream);
    if (!plat::Succeeded(hr))
        failed(u"Error Creating Stream, error ", hr);
    // Taken before the write because Load reads from the clone: it has to stand at the start of
    // the data, while the write moves the original's position to the end.
    plat::CCountedRef<IByteStream> clone;
    hr = stream->Clone(clone);
    if (!plat::Succeeded(hr))
        failed(u"Error Cloning Stream, error ", hr);
    uint32_t nWritten = 0;
    hr = stream->Write(in_bytes.data(), static_cast<uint32_t>(in_bytes.size()), &nWritten);
    // A short write counts as a failure even when the call reports success; otherwise the engine
    // would load a truncated table.
    if (!plat::Succeeded(hr) || nWritten != in_bytes.size())
        RefuseColorTable(u"Error Writing to Stream", in_sProoferName);

    const auto factory = CreateComponent<IColorFactory>(kColorEngineId);
    plat::CCountedRef<IColorData> data;
    Check(factory->Load(clone.get(), data));
    plat::CCountedRef<IColorTable> table;
    Check(factory->CreateColorTable(data.get(), 0, 1, table));
    // Covers a call that succeeds without delivering an object, so the caller never gets an empty
    // reference.
    if (!table)
        throw plat::CComError(plat::E_POINTER);
    return table;
}
