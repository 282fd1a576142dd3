#include "jobs/JobConnection.h"

#include "jobs/JobQueuing.h"
#include "wire/MessageHeader.h"

static_assert(CJobConnection::kDefaultServiceCode == msg::kServiceBRSQ);

CJobConnection::CJobConnection(CJobQueuing& in_job, uint32_t in_nServiceCode)
    : CXMLConnection(in_nServiceCode), m_job(in_job) {}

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
