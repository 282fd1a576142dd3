#include "jobs/JobConnection.h"

#include "jobs/JobQueuing.h"
#include "wire/MessageHeader.h"

CJobConnection::CJobConnection(CJobQueuing& in_job)
    : CXMLConnection(msg::kServiceBRSQ), m_job(in_job) {}

CJobConnection::~CJobConnection() {
    try {
        Disconnect();
    } catch (...) {
        // The wait for the receive thread failed; nothing more can be done here.
    }
}

void CJobConnection::OnReceiveAsync(plat::XmlDocument in_document) {
    m_job.ProcessAsyncMessage(in_document);
}
