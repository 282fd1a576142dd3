/*
 * Asks the other end of a connection, in a single request and answer, whether it accepts the
 * protocol identifier. A plain return means yes; a missing answer or a refusal is logged and
 * thrown as E_FAIL.
 */
#include "jobs/RemoteVersionCheck.h"

#include <optional>
#include <string>

#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/VariantConversion.h"
#include "platform/Xml.h"
#include "transport/XMLConnection.h"
#include "wire/MessageHeader.h"

const plat::GUID& RemoteProtocolId() {
    // Parsed on the first call only; later calls get a reference to the same object.
    static const plat::GUID id = plat::GuidFromText(u"{7F3464B0-3361-4dc4-8086-8D7653E67885}");
    return id;
}

void CheckRemoteProtocolVersion(CXMLConnection& io_connection, uint32_t in_nTimeoutMs) {
    FUNCTION_TRACE();
    plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    request.Root().SetAttribute(u"type", u"versionCheck");
    request.Root().SetAttribute(u"protocolGuid", plat::GuidToString(RemoteProtocolId()));
    const plat::XmlDocument response = io_connection.SendAndWait(
        msg::kTypeXREQ, msg::kTypeXREQ, &request, in_nTimeoutMs, nullptr, 0);
    if (!response) {
        LOG_ERROR(u"No Response from Protocol version check");
        throw plat::CComError(plat::E_FAIL);
    }
    const plat::XmlElement root = response.Root();
    const std::optional<std::u16string> sStatus = root.Attribute(u"status");
    // The presence test must come first, as a missing "status" has no text to convert. Text the
    // conversion rejects throws from here, without a log line.
    if (sStatus && VariantTextToBool(*sStatus))
        return;
    if (const std::optional<std::u16string> sErrorText = root.Attribute(u"errorText"))
        LOG_ERROR(u"Protocol version check failed with error ", *sErrorText);
    else
        LOG_ERROR(u"Protocol version check failed with error (but no text)");
    throw plat::CComError(plat::E_FAIL);
}
