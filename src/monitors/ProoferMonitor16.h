// CProoferMonitor16: the monitor of a controller that speaks the older protocol and drives one
// proofer (named like the controller). It asks for the workflow description with a bare
// "PCAP" message every 60 seconds and turns its colour zone and sheet templates into the
// capabilities. Each media configuration's identity is kept in the settings store, so it
// stays the same across restarts of the library and of the controller.
#pragma once

#include <string>
#include <string_view>

#include "monitors/ProoferMonitor.h"

class CProoferMonitor16 : public CProoferMonitor {
  public:
    // The key below the settings key that maps media names to media configuration GUIDs.
    static constexpr std::u16string_view kMediaConfigurationsKey = u"MediaConfigurations";

    // The identity of a media name seen for the first time: the MD5 digest of its UTF-16LE
    // code units (no terminator), the 16 bytes in order.
    static plat::GUID MediaNameGuid(std::u16string_view in_sMediaName);
    // A "resolution" text: two numbers joined by the letter X, in dots per inch. A missing
    // number is 1500 (no number at all: both).
    static void ParseResolution(std::u16string_view in_sText, double& out_dWidth,
                                double& out_dHeight);

    // The older protocol has no status query: 0 with percent 0, nothing is sent.
    int GetProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent) override;
    ProtocolGeneration GetProtocolGeneration() const override {
        return ProtocolGeneration::Protocol16;
    }
    // A protocol-16 job with the media, ink, screening and resolution text ("%iX%i", rounded)
    // of the media configuration the request names (all empty when there is none). A
    // workflow other than NotCalibrated on a media configuration that is not calibrated:
    // Error line "Media is not calibrated", CException 1036 with the media as parameter 0.
    CJobQueuingRef CreateJobQueuing(const CProofRequest& in_request) const override;

  protected:
    friend class CProoferMonitor;  // the factory
    CProoferMonitor16(const ProoferAddress& in_address,
                      ProoferChangedCallback in_pProoferChangedCallback,
                      void* in_pProoferChangedArg);

    // Its answers are read as documents only (AsyncOutlineDepth -1).
    using CProoferMonitor::ProcessProoferCapabilities;
    // Always true when it returns. A settings store failure (1017, 1018) fails the document.
    bool ProcessProoferCapabilities(const plat::XmlDocument& in_document) override;
    // None: the request is the bare message.
    plat::XmlDocument ProoferCapabilitiesRequest() override { return {}; }

  private:
    class CMediaConfigurationIds;
    static CMediaConfiguration ReadColorKey(const plat::XmlElement& in_pct,
                                            CMediaConfigurationIds& io_ids);
    static CLayout ReadSheetTemplate(const plat::XmlElement& in_element);
};
