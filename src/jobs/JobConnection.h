// CJobConnection: a proof job's XML connection to its proofer (service code "BRSQ"). It hands
// the documents the proofer sends without being asked to the job.
#pragma once

#include "platform/Xml.h"
#include "transport/XMLConnection.h"

class CJobQueuing;

class CJobConnection : public CXMLConnection {
  public:
    explicit CJobConnection(CJobQueuing& in_job);
    // Disconnects first: the receive thread has ended before anything it uses goes away.
    ~CJobConnection() override;

  protected:
    // Runs on the receive thread: passes the document to the job's ProcessAsyncMessage.
    void OnReceiveAsync(plat::XmlDocument in_document) override;

  private:
    CJobQueuing& m_job;
};
