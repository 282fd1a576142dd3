// Proof responses ("ProofResponse"), as a proof job reads the answer to its proof request:
// up to 3 documents (separated by NUL bytes) in turn, read by a job of two files; the first
// byte's low bit says whether a busy answer is taken as busy.
#include <cstdint>

#include "FuzzSupport.h"
#include "frame/Exception.h"
#include "jobs/JobQueuing.h"
#include "platform/Errors.h"

namespace {

// A job whose only use is reading responses.
class CResponseReader final : public CJobQueuing {
  public:
    CResponseReader() : CJobQueuing(JobTarget{}, CProofRequest{}) {
        SetFileNames({u"image0.iprf", u"image1.iprf"});
    }
    ~CResponseReader() override { StopQueuing(); }

  protected:
    void ProcessImageData(const ImageData&) override {}
    void FormatRequest(plat::XmlDocument&, bool, uint32_t) override {}
    void SendProofComplete(CJobConnection&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool bBusyAllowed = (data[0] & 1) != 0;
    CResponseReader reader;
    tavrin_fuzz::ForEachDocument(data + 1, size - 1, 3, [&](const plat::XmlDocument& document) {
        uint32_t nPort = 7;
        try {
            reader.ParseResponse(document, bBusyAllowed, nPort);
        } catch (const CException&) {
            return;
        } catch (const plat::CComError&) {
            return;
        }
        // Accepted with a usable port, on the protocol port, busy, or (another root while
        // attempts remain) left as it was.
        FUZZ_CHECK((nPort >= 1 && nPort <= 65535) || nPort == 0xFFFFFFFFu ||
                   (nPort == 0 && bBusyAllowed));
    });
    return 0;
}
