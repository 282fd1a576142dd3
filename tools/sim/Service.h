// The common part of every TCP service of the simulator (a controller's CSD service, a
// proofer's DFE and UI ports): the message loop with its header checks, dispatch by
// message type, and answers that echo the request's service code, nKey and type, spoiled
// by the fault rules when they say so. Every connection, message and file block is handed
// to the traffic log.
//
// A service serves the types it has a handler for; later exchanges (proof requests, data,
// completion, files) plug in as more handlers. A mirroring service answers every message
// with itself instead (see SetMirror).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Connection.h"
#include "ExchangeLog.h"
#include "FaultPlan.h"
#include "RemoteStore.h"
#include "TrafficLog.h"
#include "ViolationLog.h"
#include "platform/Xml.h"

namespace sim {

class ProofCatalog;

struct ServiceContext {
    ViolationLog& violations;
    ExchangeLog& log;
    ProofCatalog& proofs;
    TrafficLog& traffic;
    RemoteStore& remote;
};

class Service {
  public:
    Service(uint32_t serviceCode, std::string where, ServiceContext context);
    virtual ~Service() = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Runs one connection until the client says goodbye, closes it, or the server stops.
    void Serve(const std::shared_ptr<Connection>& connection);
    const std::string& Where() const { return m_where; }
    uint32_t ServiceCode() const { return m_serviceCode; }

    // Mirror mode: every message but the goodbye goes back as it came (service code, nKey,
    // type and body), unchecked, spoiled by the rules for the exchange "any". The goodbye
    // still ends the connection and is checked; raw data after a "PRFD" body is read as the
    // next message. For measuring and testing clients' transport.
    void SetMirror(bool on) { m_mirror = on; }

  protected:
    // After a connection's last message, whichever way it ended.
    virtual void OnConnectionEnd(const std::shared_ptr<Connection>&) {}
    const ServiceContext& Context() const { return m_context; }

    struct Exchange {
        const std::shared_ptr<Connection>& connection;
        const Message& message;
        const plat::XmlDocument& document;  // empty when the message had no body
        // The file of an "XFIL" message (kKeptFileBytes at most; its handler may take it) and
        // its size as the file block gave it.
        std::string* file = nullptr;
        uint64_t fileSize = 0;
    };
    // The bytes of a file kept for a handler; the rest of a larger file is read and counted.
    static constexpr size_t kKeptFileBytes = size_t{16} << 20;
    using Handler = std::function<void(const Exchange&)>;

    void Register(uint32_t type, Handler handler);
    // Types that clients send to this service but that no handler serves yet: answered
    // with a "not supported" error document.
    void DeclareUnserved(uint32_t type) { m_unserved.insert(type); }

    void Violate(std::string_view exchange, std::string text);
    // Violations of a request: recorded, then answered with an error document. Returns
    // true when there were any.
    bool RejectIfInvalid(const Exchange& exchange, std::string_view name,
                         std::u16string_view responseRoot,
                         const std::vector<std::string>& problems);

    // Sends the answer. The fault, when given, spoils it; "error" and "busy" replace it by
    // the error document under `responseRoot`.
    void Answer(const Exchange& exchange, std::string_view name, std::u16string_view responseRoot,
                plat::XmlDocument document, const std::optional<Fault>& fault,
                std::string_view outcome);
    // An unsolicited message (nKey 0) on one connection.
    bool Push(Connection& connection, uint32_t type, const plat::XmlDocument& document,
              const std::optional<Fault>& fault, std::string_view what);

    // This service's error document (the CSD form or the proofer form).
    virtual plat::XmlDocument ErrorDocument(std::u16string_view responseRoot, int number,
                                            std::u16string_view text) const = 0;
    // The fault for an exchange of this service now, from the plans that reach it.
    virtual std::optional<Fault> TakeFault(std::string_view exchange) = 0;

    void Log(const std::string& line) { m_context.log.Write(m_where + " " + line); }
    RemoteStore& Remote() { return m_context.remote; }

  private:
    void ServeMessages(const std::shared_ptr<Connection>& connection);
    void Dispatch(const Exchange& exchange);
    void Mirror(const std::shared_ptr<Connection>& connection, const Message& message);
    // Reads the file block after an "XFIL" message; false when the stream cannot go on.
    // The file's first kKeptFileBytes go to `file` (without the block's count and size), its
    // size to `size`.
    bool FollowFileBlock(Connection& connection, int number, std::string& file, uint64_t& size);
    void Goodbye(Connection& connection, const msg::MessageHeader& header);

    uint32_t m_serviceCode;
    std::string m_where;
    ServiceContext m_context;
    std::map<uint32_t, Handler> m_handlers;
    std::set<uint32_t> m_unserved;
    std::atomic<bool> m_mirror{false};
};

// The two error document forms: the CSD one (root with status="false" and errorText) and
// the proofer one (root with an "Error" child carrying errorNumber and the text).
plat::XmlDocument CsdErrorDocument(std::u16string_view root, std::u16string_view text);
plat::XmlDocument ProoferErrorDocument(std::u16string_view root, int number,
                                       std::u16string_view text);

}  // namespace sim
