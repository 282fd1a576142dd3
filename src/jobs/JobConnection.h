// CJobConnection: a proof job's XML connection to its proofer (service code "BRSQ"; a remote
// job's to the controller's CSD service, "CSDP"). It hands the documents the peer sends
// without being asked to the job.
#pragma once

#include <cstdint>

#include "platform/Xml.h"
#include "transport/XMLConnection.h"

class CJobQueuing;

class CJobConnection : public CXMLConnection {
  public:
    static constexpr uint32_t kDefaultServiceCode = 0x42525351;  // "BRSQ"

    explicit CJobConnection(CJobQueuing& in_job, uint32_t in_nServiceCode = kDefaultServiceCode);
    // Disconnects first: the receive thread has ended before anything it uses goes away.
    ~CJobConnection() override;

  protected:
    // Runs on the receive thread: passes the document to the job's ProcessAsyncMessage.
    void OnReceiveAsync(plat::XmlDocument in_document) override;

  private:
    CJobQueuing& m_job;
};
