// The capabilities targets of both protocol generations: a monitor that is never started (no
// thread, no connection) takes up to kMaxDocuments capabilities documents in turn, as the
// controller's answers and pushed changes reach it. The input holds the documents separated by
// NUL bytes (a document cannot contain one). After each document the capabilities are
// flattened into both layouts of the host's record and every media configuration's resolution
// is asked for, as the host would.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzSupport.h"
#include "frame/Exception.h"
#include "monitors/MonitorCapabilities.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Kernel.h"
#include "platform/Xml.h"
#include "platform/XmlOutline.h"
#include "platform/XmlReader.h"

namespace tavrin_fuzz {

inline constexpr size_t kMaxDocuments = 3;

// A monitor class with its document reader and its capabilities record opened up.
template <class Monitor>
class CExposedMonitor final : public Monitor {
  public:
    template <class... Arguments>
    explicit CExposedMonitor(Arguments&&... in_arguments)
        : Monitor(std::forward<Arguments>(in_arguments)...) {}

    bool Take(const plat::XmlDocument& in_document) {
        return this->ProcessProoferCapabilities(in_document);
    }
    bool Take(const plat::XmlOutline& in_outline) {
        return this->ProcessProoferCapabilities(in_outline);
    }
    CMonitorCapabilities Capabilities() const {
        plat::CAutoLock lock(this->m_csCapabilities);
        return this->m_capabilities;
    }
};

// The proofer the fuzzed monitors stand for (they never connect).
inline ProoferAddress FuzzedProofer(std::u16string in_sProoferPart) {
    ProoferAddress address;
    address.sController = u"Controller";
    address.sProoferPart = std::move(in_sProoferPart);
    address.sHost = u"127.0.0.1";
    return address;
}

inline void CountChange(void* in_pArg, const std::u16string&) {
    ++*static_cast<size_t*>(in_pArg);
}

// Every text of the block lies in it and reads back as the record holds it.
inline void CheckText(const char16_t* in_pText, std::u16string_view in_sExpected,
                      const uint8_t* in_pBegin, const uint8_t* in_pEnd) {
    const auto* p = reinterpret_cast<const uint8_t*>(in_pText);
    FUZZ_CHECK(p >= in_pBegin && p + sizeof(char16_t) * (in_sExpected.size() + 1) <= in_pEnd);
    FUZZ_CHECK(std::u16string_view(in_pText) == in_sExpected);
}

// Every array of the block lies in it, and its entries read back as the record holds them.
template <class T>
void CheckArray(const T* in_pArray, size_t in_nCount, const uint8_t* in_pBegin,
                const uint8_t* in_pEnd) {
    if (in_nCount == 0)
        return;
    const auto* p = reinterpret_cast<const uint8_t*>(in_pArray);
    FUZZ_CHECK(p >= in_pBegin && p + sizeof(T) * in_nCount <= in_pEnd);
    FUZZ_CHECK((p - in_pBegin) % kCapabilitiesArrayAlignment == 0);
}

template <class Header>
void CheckBlock(const Header& in_header, const CMonitorCapabilities& in_caps,
                const uint8_t* in_pBegin, const uint8_t* in_pEnd) {
    CheckText(in_header.fullName, in_caps.m_sFullName, in_pBegin, in_pEnd);
    CheckText(in_header.controllerName, in_caps.m_sControllerName, in_pBegin, in_pEnd);
    CheckText(in_header.prooferType, in_caps.m_sProoferType, in_pBegin, in_pEnd);
    CheckText(in_header.product, in_caps.m_sProduct, in_pBegin, in_pEnd);
    CheckText(in_header.host, in_caps.m_sHost, in_pBegin, in_pEnd);
    FUZZ_CHECK(in_header.port == in_caps.m_nPort);
    FUZZ_CHECK(in_header.defaultLayout == in_caps.m_defaultLayout);

    FUZZ_CHECK(in_header.nMediaConfigurations == in_caps.m_mediaConfigurations.size());
    CheckArray(in_header.pMediaConfigurations, in_header.nMediaConfigurations, in_pBegin, in_pEnd);
    for (size_t i = 0; i < in_header.nMediaConfigurations; ++i) {
        const MediaConfiguration& out = in_header.pMediaConfigurations[i];
        const CMediaConfiguration& in = in_caps.m_mediaConfigurations[i];
        FUZZ_CHECK(out.guid == in.m_guid);
        CheckText(out.friendlyName, in.m_sFriendlyName, in_pBegin, in_pEnd);
        CheckText(out.ink, in.m_sInk, in_pBegin, in_pEnd);
        CheckText(out.media, in.m_sMedia, in_pBegin, in_pEnd);
        CheckText(out.screening, in.m_sScreening, in_pBegin, in_pEnd);
        CheckText(out.colorSpace, in.m_sColorSpace, in_pBegin, in_pEnd);
        FUZZ_CHECK(out.resWidth == in.GetResWidth() && out.resHeight == in.GetResHeight());
        FUZZ_CHECK(out.nProfileIds == in.m_profileIds.size());
        CheckArray(out.pProfileIds, out.nProfileIds, in_pBegin, in_pEnd);
        for (size_t j = 0; j < out.nProfileIds; ++j)
            FUZZ_CHECK(out.pProfileIds[j] == in.m_profileIds[j]);
    }

    FUZZ_CHECK(in_header.nLayouts == in_caps.m_layouts.size());
    CheckArray(in_header.pLayouts, in_header.nLayouts, in_pBegin, in_pEnd);
    for (size_t i = 0; i < in_header.nLayouts; ++i) {
        const Layout& out = in_header.pLayouts[i];
        FUZZ_CHECK(out.guid == in_caps.m_layouts[i].m_guid);
        CheckText(out.name, in_caps.m_layouts[i].m_sName, in_pBegin, in_pEnd);
        for (const uint8_t reserved : out.reserved)
            FUZZ_CHECK(reserved == 0);
    }

    FUZZ_CHECK(in_header.nICCProfiles == in_caps.m_iccProfiles.size());
    CheckArray(in_header.pICCProfiles, in_header.nICCProfiles, in_pBegin, in_pEnd);
    for (size_t i = 0; i < in_header.nICCProfiles; ++i) {
        const ICCProfile& out = in_header.pICCProfiles[i];
        FUZZ_CHECK(out.profileId == in_caps.m_iccProfiles[i].m_profileId);
        CheckText(out.description, in_caps.m_iccProfiles[i].m_sDescription, in_pBegin, in_pEnd);
        CheckText(out.usageComment, in_caps.m_iccProfiles[i].m_sUsageComment, in_pBegin, in_pEnd);
    }
}

inline void CheckCapabilities(const CProoferMonitor& in_monitor,
                              const CMonitorCapabilities& in_caps) {
    for (const CapabilitiesLayout layout :
         {CapabilitiesLayout::Version2, CapabilitiesLayout::Version3}) {
        const size_t outstanding = OutstandingCapabilitiesBlockCount();
        const ProoferCapabilities* block = FlattenCapabilities(layout, in_caps);
        FUZZ_CHECK(block != nullptr);
        FUZZ_CHECK(reinterpret_cast<uintptr_t>(block) % kCapabilitiesArrayAlignment == 0);
        FUZZ_CHECK(OutstandingCapabilitiesBlockCount() == outstanding + 1);
        const auto* begin = reinterpret_cast<const uint8_t*>(block);
        const uint8_t* end = begin + CapabilitiesBlockSize(layout, in_caps);
        if (layout == CapabilitiesLayout::Version2) {
            CheckBlock(block->v2, in_caps, begin, end);
        } else {
            CheckBlock(block->v3, in_caps, begin, end);
            FUZZ_CHECK(block->v3.remote == in_caps.m_bRemote);
        }
        FUZZ_CHECK(ReleaseCapabilitiesBlock(block));
        FUZZ_CHECK(!ReleaseCapabilitiesBlock(block));
        FUZZ_CHECK(OutstandingCapabilitiesBlockCount() == outstanding);
    }
    for (const CMediaConfiguration& configuration : in_caps.m_mediaConfigurations) {
        FUZZ_CHECK(in_caps.FindMediaConfiguration(configuration.m_guid) != nullptr);
        double width = 0.0;
        double height = 0.0;
        in_monitor.GetResolution(configuration.m_guid, width, height);
        // Only finite, positive resolutions are ever taken.
        FUZZ_CHECK(std::isfinite(width) && width > 0.0);
        FUZZ_CHECK(std::isfinite(height) && height > 0.0);
    }
}

// Feeds the documents of one input to `monitor` in turn.
template <class Monitor>
void RunCapabilitiesInput(CExposedMonitor<Monitor>& io_monitor, const uint8_t* in_pData,
                          size_t in_nSize) {
    ForEachDocument(in_pData, in_nSize, kMaxDocuments, [&](const plat::XmlDocument& document) {
        (void)TakeDocument(io_monitor, document);
        CheckCapabilities(io_monitor, io_monitor.Capabilities());
    });
}

// The error code a document leaves, 0 when it is taken.
template <class Monitor, class Document>
uint32_t TakeDocument(CExposedMonitor<Monitor>& io_monitor, const Document& in_document) {
    try {
        (void)io_monitor.Take(in_document);
    } catch (const CException& e) {
        // A response that cannot be taken fails; what was taken before it stays.
        return e.Code();
    }
    return 0;
}

// As RunCapabilitiesInput, for monitors that also read answers as outlines: every text goes
// to `io_monitor` as a document and to `io_outlineMonitor` as an outline of the same bytes.
// Both refuse the same texts, fail alike and hold the same record after each.
template <class Monitor>
void RunCapabilitiesInputBothForms(CExposedMonitor<Monitor>& io_monitor,
                                   CExposedMonitor<Monitor>& io_outlineMonitor,
                                   const uint8_t* in_pData, size_t in_nSize) {
    plat::XmlReader reader;
    ForEachText(in_pData, in_nSize, kMaxDocuments, [&](std::string_view text) {
        plat::XmlDocument document;
        plat::XmlOutline outline;
        bool bDocument = true;
        bool bOutline = true;
        try {
            document = plat::XmlDocument::Parse(text);
        } catch (const plat::XmlParseError&) {
            bDocument = false;
        }
        try {
            outline = plat::XmlOutline::Read(reader, text.data(), text.size(),
                                             io_outlineMonitor.AsyncOutlineDepth());
        } catch (const plat::XmlParseError&) {
            bOutline = false;
        }
        FUZZ_CHECK(bDocument == bOutline);
        if (!bDocument)
            return;
        FUZZ_CHECK(TakeDocument(io_monitor, document) == TakeDocument(io_outlineMonitor, outline));
        const CMonitorCapabilities caps = io_monitor.Capabilities();
        FUZZ_CHECK(caps == io_outlineMonitor.Capabilities());
        CheckCapabilities(io_monitor, caps);
    });
}

}  // namespace tavrin_fuzz
