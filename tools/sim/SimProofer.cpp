/*
 * Keeps one proofer's capabilities, proof states and subscribers behind a mutex and serves them on
 * two TCP ports. A connection accepted by either server goes to the Serve of the matching service,
 * which was given this object. Control calls change the same state from other threads, while the
 * address and bound ports are atomics read without the lock.
 */
#include "SimProofer.h"

#include "platform/Text.h"

namespace sim {
namespace {

// How the proofer appears in logs and violations: as the controller alone when the
// controller is its own proofer.
std::string Label(const std::string& controller, const std::string& proofer) {
    return proofer == controller ? controller : controller + "/" + proofer;
}

// An automatic port stays the same over restarts: the first start passes 0, the system may choose
// 50123, and the next start passes 50123. A configured port is used whatever was bound before.
uint16_t PortToBind(int configured, uint16_t bound) {
    if (configured == kAutoPort)
        return bound;  // 0 the first time: the system chooses
    return static_cast<uint16_t>(configured);
}

}  // namespace

SimProofer::SimProofer(ProoferConfig config, std::string controllerName,
                       FaultPlan& controllerFaults, ServiceContext context)
    : m_config(std::move(config)),
      m_acceptsNewerIdentifier(m_config.acceptsNewerIdentifier),
      m_controllerName(std::move(controllerName)),
      m_controllerFaults(controllerFaults),
      m_capabilities(m_config.capabilities),
      m_proofs(m_config.proofs),
      m_dfeService(*this, Label(m_controllerName, m_config.name) + " DFE", context),
      m_uiService(*this, Label(m_controllerName, m_config.name) + " UI", context),
      m_dfeServer([this](const std::shared_ptr<Connection>& c) { m_dfeService.Serve(c); }),
      m_uiServer([this](const std::shared_ptr<Connection>& c) { m_uiService.Serve(c); }) {
    for (const FaultRule& rule : m_config.faults)
        m_faults.Add(rule);
}

SimProofer::~SimProofer() {
    Stop();
}

void SimProofer::Start(in_addr address) {
    // Stored before a port opens, so a connection served at once already finds it through
    // Address().
    m_address = address.s_addr;
    if (m_config.dfePort != 0)
        m_dfeBound = m_dfeServer.Start(address, PortToBind(m_config.dfePort, m_dfeBound));
    try {
        if (m_config.uiPort != 0)
            m_uiBound = m_uiServer.Start(address, PortToBind(m_config.uiPort, m_uiBound));
    } catch (...) {
        // A start that fails on the UI port closes the DFE port again, so neither stays open.
        m_dfeServer.Stop();
        throw;
    }
}

void SimProofer::Stop() {
    m_receptions.StopAll();
    m_dfeServer.Stop();
    m_uiServer.Stop();
    // A connection served while the servers were stopping may have begun a reception after the
    // first call.
    m_receptions.StopAll();
}

in_addr SimProofer::Address() const {
    in_addr address{};
    address.s_addr = m_address.load();
    return address;
}

void SimProofer::Disconnect() {
    m_dfeServer.CloseConnections();
    m_uiServer.CloseConnections();
}

void SimProofer::SetMirror(bool on) {
    m_dfeService.SetMirror(on);
    m_uiService.SetMirror(on);
}

Capabilities SimProofer::GetCapabilities() const {
    std::lock_guard lock(m_mutex);
    return m_capabilities;
}

void SimProofer::SetCapabilities(const Capabilities& update) {
    {
        std::lock_guard lock(m_mutex);
        m_capabilities.Merge(update);
    }
    // Outside the lock: m_mutex is not recursive, so a push that called GetCapabilities or
    // LiveSubscribers under it would deadlock.
    m_dfeService.PushCapabilities();
}

// Replaces the first entry whose GUID matches without regard to case, the same entry FindProof
// would return, and appends when there is none.
void SimProofer::SetProofState(const ProofState& state) {
    std::lock_guard lock(m_mutex);
    for (ProofState& known : m_proofs) {
        if (plat::EqualsNoCase(known.guid, state.guid)) {
            known = state;
            return;
        }
    }
    m_proofs.push_back(state);
}

std::optional<ProofState> SimProofer::FindProof(std::u16string_view guid) const {
    {
        std::lock_guard lock(m_mutex);
        for (const ProofState& known : m_proofs) {
            if (plat::EqualsNoCase(known.guid, guid))
                return known;
        }
    }
    // A set state wins over the timeline of a received proof.
    if (const auto status = m_receptions.Status(guid))
        return ProofState{std::u16string(guid), status->status,
                          plat::ToU16(static_cast<int64_t>(status->progress))};
    return std::nullopt;
}

// One entry per connection: asking again only replaces the identifier, so a connection gets no
// second entry.
void SimProofer::Subscribe(const std::shared_ptr<Connection>& connection,
                           std::optional<std::u16string> identifier) {
    std::lock_guard lock(m_mutex);
    for (Subscriber& known : m_subscribers) {
        if (known.connection.lock() == connection) {
            known.identifier = std::move(identifier);
            return;
        }
    }
    m_subscribers.push_back(Subscriber{connection, std::move(identifier)});
}

// Closed and vanished connections are dropped here, and the caller gets a copy it can send to
// without holding the lock.
std::vector<SimProofer::Subscriber> SimProofer::LiveSubscribers() {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_subscribers, [](const Subscriber& s) {
        const auto connection = s.connection.lock();
        return !connection || connection->Closed();
    });
    return m_subscribers;
}

}  // namespace sim
