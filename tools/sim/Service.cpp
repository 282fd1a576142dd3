/*
 * Serves a client connection as a loop that reads one message at a time, records it in the traffic
 * log, and then mirrors it, refuses it or hands it to the handler registered for its type. Broken
 * rules of the protocol go through Violate, and a refused request also gets an error document
 * through Answer. The loop ends at a goodbye, at a stream that can no longer be followed, or once
 * the connection is closed; OnConnectionEnd runs after that. The handler tables are read without a
 * lock, so Register and DeclareUnserved must be done before connections are served.
 */
#include "Service.h"

#include "ProtocolIds.h"
#include "platform/Text.h"
#include "wire/MessageHeader.h"

namespace sim {
namespace {

// How long a client may take to close its side after its goodbye.
constexpr int kGoodbyeCloseMs = 1000;
constexpr size_t kFileBlockHeaderSize = 8;  // the file count and the file size

std::string KeyText(uint32_t key) {
    return std::to_string(key);
}

// Quotes a four-character code for a log line, with unprintable bytes shown as '?'. Where char is
// signed, bytes from 0x80 up are negative and caught by the first test; where it is unsigned, the
// second test catches them.
std::string Printable(uint32_t code) {
    std::string text = msg::FourCCText(code);
    for (char& ch : text) {
        if (ch < 0x20 || ch > 0x7E)
            ch = '?';
    }
    return "\"" + text + "\"";
}

}  // namespace

plat::XmlDocument CsdErrorDocument(std::u16string_view root, std::u16string_view text) {
    plat::XmlDocument document = plat::XmlDocument::Create(root);
    document.Root().SetAttribute(u"status", false);
    document.Root().SetAttribute(u"errorText", text);
    return document;
}

plat::XmlDocument ProoferErrorDocument(std::u16string_view root, int number,
                                       std::u16string_view text) {
    plat::XmlDocument document = plat::XmlDocument::Create(root);
    plat::XmlElement error = document.Root().AppendChild(u"Error");
    error.SetAttribute(u"errorNumber", static_cast<int32_t>(number));
    error.SetText(text);
    return document;
}

// The context holds references, so the logs and stores behind it must outlive the service.
Service::Service(uint32_t serviceCode, std::string where, ServiceContext context)
    : m_serviceCode(serviceCode), m_where(std::move(where)), m_context(context) {}

// A second registration for the same type replaces the first.
void Service::Register(uint32_t type, Handler handler) {
    m_handlers[type] = std::move(handler);
}

void Service::Violate(std::string_view exchange, std::string text) {
    // Recorded before it is logged: whoever sees the line finds the entry.
    m_context.violations.Record(Violation{m_where, std::string(exchange), text});
    Log("VIOLATION in " + std::string(exchange) + ": " + text);
}

// Each problem becomes a violation of its own, but the client gets one answer: problems "a" and
// "b" give "Invalid request: a; b". After a true result the caller must not answer again.
bool Service::RejectIfInvalid(const Exchange& exchange, std::string_view name,
                              std::u16string_view responseRoot,
                              const std::vector<std::string>& problems) {
    if (problems.empty())
        return false;
    std::string joined;
    for (const auto& problem : problems) {
        Violate(name, problem);
        joined += (joined.empty() ? "" : "; ") + problem;
    }
    // No fault is passed, so a refusal neither takes one from the plans nor is spoiled by one.
    Answer(exchange, name, responseRoot,
           ErrorDocument(responseRoot, kErrorInvalidRequest,
                         plat::Utf8ToUtf16("Invalid request: " + joined)),
           std::nullopt, "rejected");
    return true;
}

// The two replacing kinds change the document before it is serialized; with other kinds it stays
// as it is. In both cases the fault still goes on to Send.
void Service::Answer(const Exchange& exchange, std::string_view name,
                     std::u16string_view responseRoot, plat::XmlDocument document,
                     const std::optional<Fault>& fault, std::string_view outcome) {
    if (fault && fault->kind == FaultKind::kError)
        document = ErrorDocument(responseRoot, kErrorSimulated, u"Simulated error");
    if (fault && fault->kind == FaultKind::kBusy)
        document = ErrorDocument(responseRoot, kErrorBusy, u"The proofer is busy");
    const msg::MessageHeader& request = exchange.message.header;
    Log(exchange.connection->Peer() + " " + Printable(request.type) +
        " nKey=" + KeyText(request.key) + " " + std::string(name) + " -> " + std::string(outcome) +
        (fault ? " [fault " + FaultKindName(fault->kind) + "]" : ""));
    // The codes come from the request, not from this service: a request with a wrong service code
    // gets that same code back.
    exchange.connection->Send(request.service, request.key, request.type, document.Serialize(),
                              fault);
}

// Key 0 marks the message as unsolicited. ServeMessages refuses requests with key 0, so a push
// cannot be taken for the answer to an accepted request.
bool Service::Push(Connection& connection, uint32_t type, const plat::XmlDocument& document,
                   const std::optional<Fault>& fault, std::string_view what) {
    Log(connection.Peer() + " push " + Printable(type) + " nKey=0 " + std::string(what) +
        (fault ? " [fault " + FaultKindName(fault->kind) + "]" : ""));
    return connection.Send(m_serviceCode, 0, type, document.Serialize(), fault);
}

void Service::Serve(const std::shared_ptr<Connection>& connection) {
    ServeMessages(connection);
    OnConnectionEnd(connection);
}

void Service::ServeMessages(const std::shared_ptr<Connection>& connection) {
    TrafficLog& traffic = m_context.traffic;
    // The number ties the events of this connection together in the traffic log.
    const int number = traffic.Connected(m_where, connection->Peer());
    // However the loop ends, the connection's end is recorded.
    struct EndRecorder {
        TrafficLog& traffic;
        const std::string& where;
        int number;
        ~EndRecorder() { traffic.Record({TrafficEvent::Kind::kClosed, where, number, {}, {}, {}}); }
    } end{traffic, m_where, number};

    Log(connection->Peer() + " connected");
    // One message object is used for the whole loop. The header reference below and the Exchange
    // point into it, so a handler must copy what it needs after it returns.
    Message message;
    for (;;) {
        const auto status = connection->ReadMessage(message);
        // The server ended this connection, not the client, so there is nothing to report.
        if (status == Connection::ReadStatus::kStopped)
            return;
        if (status == Connection::ReadStatus::kClosed ||
            status == Connection::ReadStatus::kBroken) {
            // A missing goodbye counts against the client only if this side neither spoiled nor
            // closed the connection first.
            if (!m_mirror && !connection->Spoiled() && !connection->Closed())
                Violate("connection", "the client closed the connection without \"QUIT\"");
            Log(connection->Peer() + " closed");
            return;
        }
        if (status == Connection::ReadStatus::kPartialHeader) {
            // A mirror may be reading raw data as headers, so a cut header says nothing about the
            // client there.
            if (!m_mirror)
                Violate("connection", "the connection ended inside a message header");
            return;
        }
        const msg::MessageHeader& header = message.header;
        const std::string typeName = msg::FourCCText(header.type);
        // Ends the connection in mirror mode too, and before the message reaches the traffic log.
        if (status == Connection::ReadStatus::kTooLarge) {
            Violate(typeName,
                    "a body length of " + std::to_string(header.length) + " bytes (above 100 MiB)");
            return;
        }
        // Recorded ahead of the checks, so goodbyes and refused messages are in the traffic log as
        // well.
        traffic.Record({TrafficEvent::Kind::kMessage, m_where, number, {}, header, message.body});
        // Tested before the mirror branch: a goodbye is never sent back.
        if (header.type == msg::kTypeQUIT) {
            Goodbye(*connection, header);
            return;
        }
        std::string file;
        uint64_t fileSize = 0;
        // The file block lies outside the message's length. It has to be read here, even for a
        // mirror or a request refused below, or its bytes would be taken for the next header.
        if (header.type == msg::kTypeXFIL && !FollowFileBlock(*connection, number, file, fileSize))
            return;
        if (m_mirror) {
            Mirror(connection, message);
            if (connection->Closed())
                return;
            continue;
        }
        // Only recorded; the message still goes through the checks below.
        if (header.length < 0)
            Violate(typeName, "a negative body length " + std::to_string(header.length));
        plat::XmlDocument document;
        std::string parseError;
        // A parse error is kept for later because the service code and the key are judged first.
        // An empty body is no error: the handler then gets an empty document.
        if (!message.body.empty()) {
            try {
                document = plat::XmlDocument::Parse(message.body);
            } catch (const plat::XmlParseError& error) {
                parseError = error.what();
            }
        }
        // Holds references to locals of this pass through the loop, so it is valid only until the
        // handler returns.
        const Exchange exchange{connection, message, document,
                                header.type == msg::kTypeXFIL ? &file : nullptr, fileSize};
        bool refused = true;
        // The checks form a chain, so a message is refused for one reason only: a wrong service
        // code together with nKey 0 reports just the service code.
        if (header.service != m_serviceCode) {
            RejectIfInvalid(exchange, typeName, u"ErrorResponse",
                            {"service code " + Printable(header.service) + " on a " +
                             Printable(m_serviceCode) + " port"});
        } else if (header.key == 0) {
            RejectIfInvalid(exchange, typeName, u"ErrorResponse", {"a request with nKey 0"});
        } else if (!parseError.empty()) {
            RejectIfInvalid(
                exchange, typeName, u"ErrorResponse",
                {"the body is not a well-formed document without DOCTYPE: " + parseError});
        } else {
            Dispatch(exchange);
            // A served "PRFD" must keep its connection, so only the refusals above lead to the
            // close below.
            refused = false;
        }
        // Raster data follows "PRFD" outside its length: after a refused one the stream
        // cannot be followed further.
        if (refused && header.type == msg::kTypePRFD)
            connection->Close();
        if (connection->Closed())
            return;
    }
}

// Each deviation is a violation of its own, and no answer is sent: the client is not expected to
// read any more.
void Service::Goodbye(Connection& connection, const msg::MessageHeader& header) {
    if (header.service != m_serviceCode)
        Violate("QUIT", "service code " + Printable(header.service) + " instead of " +
                            Printable(m_serviceCode));
    if (header.key != msg::kCloseKeyCOOK)
        Violate("QUIT", "nKey " + Printable(header.key) + " instead of \"COOK\"");
    if (header.length != 0)
        Violate("QUIT", "a body of " + std::to_string(header.length) + " bytes");
    Log(connection.Peer() + " \"QUIT\"");
    // The goodbye is the last thing a client sends: it closes its side next.
    if (const size_t after = connection.DrainUntilClosed(kGoodbyeCloseMs); after > 0)
        Violate("QUIT", std::to_string(after) + " bytes after the goodbye");
}

bool Service::FollowFileBlock(Connection& connection, int number, std::string& file,
                              uint64_t& size) {
    TrafficLog& traffic = m_context.traffic;
    // The file's bytes are kept while they are recorded or a handler takes them.
    const bool keep = traffic.Recording() || m_handlers.count(msg::kTypeXFIL) != 0;
    std::string block;
    // The limit includes the block's own 8 bytes, so that a full 16 MiB of the file fit: 8 +
    // 16777216 = 16777224.
    const Connection::BlockStatus status =
        connection.ReadFileBlock(keep ? &block : nullptr, kFileBlockHeaderSize + kKeptFileBytes);
    if (status == Connection::BlockStatus::kDone && block.size() >= kFileBlockHeaderSize) {
        // The size follows the 4-byte file count. It is the size the client gave, not the number
        // of bytes kept: a file of 20 MiB reports 20971520 while `file` holds 16777216.
        size = msg::GetBE32(reinterpret_cast<const uint8_t*>(block.data()) + 4);
        // While recording, the block is needed again below and must be copied. Otherwise it is
        // moved, which saves a second copy of up to 16 MiB.
        if (traffic.Recording()) {
            file.assign(block, kFileBlockHeaderSize);
        } else {
            file = std::move(block);
            file.erase(0, kFileBlockHeaderSize);
        }
    }
    // Recorded before the status is judged, so a bad or cut block shows in the traffic log too.
    if (traffic.Recording())
        traffic.Record({TrafficEvent::Kind::kFileBlock, m_where, number, {}, {}, std::move(block)});
    else
        traffic.Record({TrafficEvent::Kind::kFileBlock, m_where, number, {}, {}, {}});
    if (status == Connection::BlockStatus::kBadCount) {
        Violate("XFIL", "a file block whose file count is not 1");
        return false;
    }
    if (status == Connection::BlockStatus::kBroken) {
        // If this side closed the connection, the cut block is not the client's doing.
        if (!connection.Closed())
            Violate("XFIL", "the connection ended inside the file block");
        return false;
    }
    return true;
}

void Service::Mirror(const std::shared_ptr<Connection>& connection, const Message& message) {
    const std::optional<Fault> fault = TakeFault("any");
    const msg::MessageHeader& header = message.header;
    Log(connection->Peer() + " " + Printable(header.type) + " nKey=" + KeyText(header.key) +
        " mirrored" + (fault ? " [fault " + FaultKindName(fault->kind) + "]" : ""));
    connection->Send(header.service, header.key, header.type, message.body, fault);
}

// A registered handler wins over a declaration as unserved. An unserved type is answered without a
// violation, since clients may rightly send it; a type in neither table is a violation.
void Service::Dispatch(const Exchange& exchange) {
    const uint32_t type = exchange.message.header.type;
    if (auto it = m_handlers.find(type); it != m_handlers.end()) {
        it->second(exchange);
        return;
    }
    const std::string typeName = msg::FourCCText(type);
    if (m_unserved.count(type) != 0) {
        Answer(
            exchange, typeName, u"ErrorResponse",
            ErrorDocument(u"ErrorResponse", kErrorNotSupported, u"Not supported by this simulator"),
            std::nullopt, "not supported");
        // Raster data follows "PRFD" outside its length: the stream cannot be followed
        // further. (The file block after "XFIL" has been read.)
        if (type == msg::kTypePRFD)
            exchange.connection->Close();
        return;
    }
    RejectIfInvalid(exchange, typeName, u"ErrorResponse",
                    {"message type " + Printable(type) + " is not one a client sends here"});
}

}  // namespace sim
