/*
 * Turns a protocol-16 workflow description into the capabilities record and builds protocol-16
 * jobs from that record. ProcessProoferCapabilities opens the GUID store, then merges media
 * configurations, ICC profiles and layouts inside TakeResponse, which holds the capabilities lock
 * and reports changes. Each colour key goes through ReadColorKey, which takes its resolution from
 * ParseResolution and its identity from CMediaConfigurationIds. CreateJobQueuing later finds a
 * media configuration by that GUID and hands its texts to the job. A store failure ends the whole
 * document, while an entry that cannot be read costs only itself.
 */
#include "monitors/ProoferMonitor16.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "frame/Settings.h"
#include "jobs/JobQueuing16.h"
#include "platform/Md5.h"
#include "platform/Registry.h"

namespace {

constexpr double kDefaultResolution = 1500.0;

bool IsBlank(char16_t in_c) {
    return in_c == u' ' || (in_c >= u'\t' && in_c <= u'\r');
}

// Reads a number the way "%Lf" does from position io_nPos (leading blanks skipped, C
// locale); moves io_nPos past it. Nullopt when there is none.
std::optional<double> ScanNumber(std::u16string_view in_sText, size_t& io_nPos) {
    size_t nPos = io_nPos;
    while (nPos < in_sText.size() && IsBlank(in_sText[nPos]))
        ++nPos;
    // std::from_chars takes a minus sign but no plus, so one plus is stepped over here. A plus
    // followed by another sign stays in place and makes the scan fail: "+5" reads as 5, "+-5" as
    // no number.
    if (nPos < in_sText.size() && in_sText[nPos] == u'+' &&
        (nPos + 1 >= in_sText.size() || (in_sText[nPos + 1] != u'-' && in_sText[nPos + 1] != u'+')))
        ++nPos;
    std::string narrow;
    // Copying stops at the first code unit outside ASCII, so each char stands for exactly one
    // UTF-16 unit and an offset in narrow is also an offset from nPos.
    for (size_t i = nPos; i < in_sText.size() && in_sText[i] < 0x80; ++i)
        narrow.push_back(static_cast<char>(in_sText[i]));
    double dValue = 0.0;
    const auto [pEnd, error] =
        std::from_chars(narrow.data(), narrow.data() + narrow.size(), dValue);
    // A number outside the range of double counts as none, too. io_nPos has not been moved at this
    // point, so a failed scan leaves the caller's position as it was.
    if (error != std::errc() || pEnd == narrow.data())
        return std::nullopt;
    io_nPos = nPos + static_cast<size_t>(pEnd - narrow.data());
    return dValue;
}

}  // namespace

// The media configuration GUIDs of the settings store. Opening creates the keys when missing.
class CProoferMonitor16::CMediaConfigurationIds {
  public:
    // The settings key is created before the key below it, so a failure tells which level it was:
    // parameter 0 is the settings path in the first case and the name of the lower key in the
    // second.
    CMediaConfigurationIds() {
        plat::CRegKey settings;
        if (settings.Create(plat::RegHive::LocalMachine, kSettingsKeyPath) != plat::ERROR_SUCCESS) {
            LOG_ERROR(u"Error Creating Registry Key");
            throw TAVRIN_EXCEPTION(ERR_REGISTRY_KEY).SetParam(0, kSettingsKeyPath);
        }
        std::u16string sPath(kSettingsKeyPath);
        sPath += kMediaConfigurationsKey;
        if (m_key.Create(plat::RegHive::LocalMachine, sPath) != plat::ERROR_SUCCESS) {
            LOG_ERROR(u"Error Creating Registry Key");
            throw TAVRIN_EXCEPTION(ERR_REGISTRY_KEY).SetParam(0, kMediaConfigurationsKey);
        }
    }

    // The stored GUID when the value is binary and exactly 16 bytes; otherwise the one
    // derived from the name, which is written. Throws 1018 when it cannot be written (the
    // caller logs it once the capabilities lock is left).
    plat::GUID GuidFor(const std::u16string& in_sMediaName) {
        plat::GUID guid{};
        plat::RegValue value;
        // A value of another type or length is treated like a missing one and overwritten below.
        // The size test also keeps the memcpy within the data: a 12-byte value never reaches it.
        if (m_key.QueryValue(in_sMediaName, value) == plat::ERROR_SUCCESS &&
            value.type == plat::REG_BINARY && value.data.size() == sizeof(guid)) {
            std::memcpy(&guid, value.data.data(), sizeof(guid));
            return guid;
        }
        // The derived GUID depends on the name alone, so a value lost from the store comes back
        // the same. Colour keys with the same media share one GUID, whatever their ink, screening
        // or resolution.
        guid = MediaNameGuid(in_sMediaName);
        // This is a CException and no COM error, so MergeSection does not skip the entry: the
        // error leaves TakeResponse and reaches the handler in ProcessProoferCapabilities.
        if (m_key.SetValue(in_sMediaName, plat::REG_BINARY, &guid, sizeof(guid)) !=
            plat::ERROR_SUCCESS)
            throw TAVRIN_EXCEPTION(ERR_MEDIA_SAVE).SetParam(0, in_sMediaName);
        return guid;
    }

  private:
    plat::CRegKey m_key;
};

// The readers below take neither a proofer type nor a product from the answer, so both are fixed
// here. The lock is not needed yet, because the monitor thread is started only after construction.
CProoferMonitor16::CProoferMonitor16(const ProoferAddress& in_address,
                                     ProoferChangedCallback in_pProoferChangedCallback,
                                     void* in_pProoferChangedArg)
    : CProoferMonitor(in_address, in_pProoferChangedCallback, in_pProoferChangedArg) {
    m_capabilities.m_sProoferType = u"MDA";
    m_capabilities.m_sProduct = u"Lumar";
}

plat::GUID CProoferMonitor16::MediaNameGuid(std::u16string_view in_sMediaName) {
    std::vector<uint8_t> bytes;
    bytes.reserve(in_sMediaName.size() * 2);
    // The low byte goes first whatever the byte order of the machine: u"A" contributes 41 00
    // (hex). Another order would give a different GUID to each name not yet in the store.
    for (const char16_t c : in_sMediaName) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    const std::array<uint8_t, 16> digest = plat::Md5Digest(bytes.data(), bytes.size());
    plat::GUID guid{};
    static_assert(sizeof(guid) == digest.size());
    std::memcpy(&guid, digest.data(), sizeof(guid));
    return guid;
}

// Both results start at the default, so an early return leaves usable values. "2400X1200" gives
// 2400 by 1200, "2400" gives 2400 by 1500, and "X1200" gives 1500 by 1500, since the first scan
// finds no number. The separator is a capital X directly after the first number.
void CProoferMonitor16::ParseResolution(std::u16string_view in_sText, double& out_dWidth,
                                        double& out_dHeight) {
    out_dWidth = kDefaultResolution;
    out_dHeight = kDefaultResolution;
    size_t nPos = 0;
    const std::optional<double> dWidth = ScanNumber(in_sText, nPos);
    if (!dWidth)
        return;
    out_dWidth = *dWidth;
    if (nPos < in_sText.size() && in_sText[nPos] == u'X') {
        ++nPos;
        if (const std::optional<double> dHeight = ScanNumber(in_sText, nPos))
            out_dHeight = *dHeight;
    }
}

int CProoferMonitor16::GetProofStatus(const plat::GUID& /*in_proofGuid*/, int& out_nPercent) {
    out_nPercent = 0;
    return 0;
}

CJobQueuingRef CProoferMonitor16::CreateJobQueuing(const CProofRequest& in_request) const {
    const plat::GUID& guid = in_request.ColorSettings.MediaConfigGuid;
    ColorKey key;
    bool bUncalibrated = false;
    {
        // pFound points into the record and is good only under the lock, so its texts are copied.
        // The lock is left before the check below and before GetJobTarget, which takes it for its
        // own lookup.
        plat::CAutoLock lock(m_csCapabilities);
        if (const CMediaConfiguration* pFound = m_capabilities.FindMediaConfiguration(guid)) {
            key.sMedia = pFound->m_sMedia;
            key.sInk = pFound->m_sInk;
            key.sScreening = pFound->m_sScreening;
            plat::WLine resolution;
            // Adding 0.5 before the cast rounds positive values to the nearest integer: 1499.6 by
            // 2400.4 becomes "1500X2400".
            resolution << static_cast<int32_t>(pFound->GetResWidth() + 0.5) << u'X'
                       << static_cast<int32_t>(pFound->GetResHeight() + 0.5);
            key.sResolution = resolution.str();
            bUncalibrated = !pFound->m_bIsCalibrated;
        }
    }
    // bUncalibrated stays false when the GUID is unknown, so such a request is not refused here
    // but goes on with an empty key.
    if (bUncalibrated && in_request.ColorSettings.Workflow != TavrinWorkflow::NotCalibrated) {
        LOG_ERROR(u"Media is not calibrated");
        throw TAVRIN_EXCEPTION(ERR_MEDIA_NOT_CALIBRATED).SetParam(0, key.sMedia);
    }
    return CJobQueuing16::CreateJobQueuing(GetJobTarget(guid), in_request, std::move(key));
}

CMediaConfiguration CProoferMonitor16::ReadColorKey(const plat::XmlElement& in_pct,
                                                    CMediaConfigurationIds& io_ids) {
    // Only the exact text "Baseline" means not calibrated. Any other value counts as calibrated
    // and, further down, as certified as well.
    const bool bCalibrated = RequiredText(in_pct, u"DCPType") != u"Baseline";
    const plat::XmlElement colorKey = in_pct.FirstChild(u"ColorKey");
    CMediaConfiguration configuration;
    configuration.m_sMedia = RequiredText(colorKey, u"media");
    configuration.m_sFriendlyName = configuration.m_sMedia;
    configuration.m_sInk = RequiredText(colorKey, u"ink");
    configuration.m_sScreening = RequiredText(colorKey, u"screening");
    double dWidth = 0.0;
    double dHeight = 0.0;
    ParseResolution(RequiredText(colorKey, u"resolution"), dWidth, dHeight);
    configuration.SetResolution(dWidth, dHeight);  // refuses values that are no resolution
    configuration.m_bIsCalibrated = bCalibrated;
    configuration.m_bIsCertified = bCalibrated;
    configuration.m_nResolutionUnits = 0;
    configuration.m_bResFastScanIsWidth = true;
    // Last: an entry skipped as corrupted gets no identity in the store.
    configuration.m_guid = io_ids.GuidFor(configuration.m_sMedia);
    return configuration;
}

// These attributes may be missing: tiling, offset and impositions are then off, but certifiable is
// on. The need for profile information has no attribute of its own here and follows certifiable.
CLayout CProoferMonitor16::ReadSheetTemplate(const plat::XmlElement& in_element) {
    CLayout layout = ReadLayoutCell(in_element);
    layout.m_bAllowTiling = OptionalBool(in_element, u"allowTiling", false);
    layout.m_bAllowOffset = OptionalBool(in_element, u"allowOffset", false);
    layout.m_bAllowImpositions = OptionalBool(in_element, u"allowImpositions", false);
    layout.m_bIsCertifiable = OptionalBool(in_element, u"isCertifiable", true);
    layout.m_bRequiresProfileInfo = layout.m_bIsCertifiable;
    return layout;
}

bool CProoferMonitor16::ProcessProoferCapabilities(const plat::XmlDocument& in_document) {
    FUNCTION_TRACE();
    const plat::XmlElement root = in_document.Root();
    const plat::XmlElement colorZone = root.Find(u"Workflow/ColorZone");
    const std::vector<plat::XmlElement> pcts =
        colorZone ? colorZone.Children(u"PCT") : std::vector<plat::XmlElement>();
    // Opened before the capabilities lock is taken (its failure is logged).
    std::optional<CMediaConfigurationIds> ids;
    // Without PCT elements the store is not opened, and the empty ids makes the lambda below leave
    // the media configuration list as it is.
    if (!pcts.empty())
        ids.emplace();

    try {
        return TakeResponse([&](SkippedEntries& io_skipped) {
            CMonitorCapabilities& caps = m_capabilities;
            bool bChanged = false;
            if (ids) {
                std::vector<plat::XmlElement> keyed;
                for (const plat::XmlElement& pct : pcts) {
                    // A PCT without a ColorKey is passed over silently, whereas a ColorKey that
                    // cannot be read is logged as corrupted.
                    if (pct.FirstChild(u"ColorKey"))
                        keyed.push_back(pct);
                }
                bChanged |= MergeSection(
                    caps, kMediaConfigurationList, keyed,
                    [&](const plat::XmlElement& pct) { return ReadColorKey(pct, *ids); },
                    u"Skipping over corrupted media configuration", io_skipped);
            }
            // A section missing from the document leaves its list untouched; one that is present
            // but empty is still merged, with no entries.
            if (const plat::XmlElement section = root.Find(u"Workflow/ColorZone/ICCProfiles")) {
                bChanged |= MergeSection(
                    caps, kICCProfileList, section.Children(u"ICCProfile"),
                    [](const plat::XmlElement& element) { return ReadICCProfile(element, false); },
                    u"Skipping over corrupted icc profile", io_skipped);
            }
            if (const plat::XmlElement section = root.Find(u"Workflow/SheetTemplates")) {
                // The default is read outside the per-entry handling of MergeSection, so an error
                // in it ends the document instead of being noted as a skipped entry.
                bChanged |= caps.UpdateDefaultLayout(
                    DefaultLayoutOf(section, u"defaultTemplate", u"SheetTemplate"));
                bChanged |=
                    MergeSection(caps, kLayoutList, section.Children(u"SheetTemplate"),
                                 &ReadSheetTemplate, u"Skipping over corrupted layout", io_skipped);
            }
            return bChanged;
        });
    } catch (const CException& e) {
        // TakeResponse has left the capabilities lock by now, so the line can be logged. GuidFor
        // put the media name into parameter 0. The bare throw passes the same exception on,
        // parameters included.
        if (e.Code() == ERR_MEDIA_SAVE) {
            const auto it = e.Params().find(0);
            LOG_ERROR(u"Error saving media configuration ",
                      it != e.Params().end() ? it->second : std::u16string());
        }
        throw;
    }
}
