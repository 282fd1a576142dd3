/*
 * Runs one simulated controller: its CSD server, its proofers, its phantom proofers and the
 * responder that publishes its discovery record. Changes from outside follow one pattern: alter
 * the state, raise the sequence number, announce the new record. m_control serializes starting,
 * stopping and changes to the lists, the address and the sequence number; m_mutex guards the data
 * itself and is held briefly, since record building and queries need it too. Where both are
 * needed, m_control is taken first. StartLocked, StopLocked and ChangedLocked expect m_control to
 * be held, FindPhantomLocked expects m_mutex.
 */
#include "SimController.h"

#include <stdexcept>

#include "Net.h"
#include "platform/Text.h"

namespace sim {
namespace {

bool SameName(const std::string& a, const std::string& b) {
    return plat::EqualsNoCase(plat::Utf8ToUtf16(a), plat::Utf8ToUtf16(b));
}

// 254 goes to 255 and 255 to 1. Counting never gives 0; that value comes only from the
// configuration or from SetSeq.
uint8_t NextSeq(uint8_t seq) {
    return seq >= 255 ? 1 : static_cast<uint8_t>(seq + 1);
}

}  // namespace

// The callbacks capture `this` and use members that are still being set up here. That works
// because nothing calls them before StartLocked starts the servers.
SimController::SimController(const ControllerConfig& config, ServiceContext context)
    : m_name(config.name),
      m_mac(config.mac),
      m_table(config.table),
      m_announce(config.announce),
      m_announceTtl(config.announceTtl),
      m_csdPortConfigured(config.csdPort),
      m_context(context),
      m_address(config.address),
      m_seq(static_cast<uint8_t>(config.seq)),
      m_csdService(*this, config.name + " CSD", context),
      m_csdServer([this](const std::shared_ptr<Connection>& c) { m_csdService.Serve(c); }),
      m_responder(
          config.name + " discovery", [this] { return Record(); }, m_faults, context) {
    for (const FaultRule& rule : config.faults)
        m_faults.Add(rule);
    for (const ProoferConfig& proofer : config.proofers)
        m_proofers.push_back(std::make_shared<SimProofer>(proofer, m_name, m_faults, context));
    for (const PhantomConfig& phantom : config.phantoms) {
        auto entry = std::make_shared<Phantom>();
        entry->config = phantom;
        // A copy apart from the configuration: SetPhantomCapabilities changes this one and leaves
        // the configured values alone.
        entry->capabilities = phantom.capabilities;
        for (const FaultRule& rule : phantom.faults)
            entry->faults.Add(rule);
        m_phantoms.push_back(std::move(entry));
    }
}

// The servers call back into this object, so they must be stopped before its members are
// destroyed.
SimController::~SimController() {
    Stop();
}

void SimController::Start() {
    std::lock_guard control(m_control);
    StartLocked();
}

void SimController::Stop() {
    std::lock_guard control(m_control);
    StopLocked();
}

void SimController::StartLocked() {
    if (m_running)
        return;
    // The dereference relies on the address having been checked, by ValidateController or by
    // SetAddress.
    const in_addr address = *net::ParseIpv4(Address());
    std::vector<std::shared_ptr<SimProofer>> proofers;
    uint16_t csdPort = 0;
    {
        std::lock_guard lock(m_mutex);
        // The list is copied so that the proofers start without m_mutex held.
        proofers = m_proofers;
        // For an automatic port the one bound last is asked for again, so that a restart, as in
        // SetAddress, keeps the port clients already know.
        csdPort = m_csdPortConfigured == kAutoPort ? m_csdBound
                                                   : static_cast<uint16_t>(m_csdPortConfigured);
    }
    try {
        if (m_csdPortConfigured != 0) {
            const uint16_t bound = m_csdServer.Start(address, csdPort);
            std::lock_guard lock(m_mutex);
            m_csdBound = bound;
        }
        // The responder starts last: by then the CSD port is stored and the proofers have been
        // started, so the record it gives out carries ports in use.
        for (const auto& proofer : proofers)
            proofer->Start(address);
        m_responder.Start(address, m_announceTtl);
    } catch (...) {
        // Undoes a partial start. StopLocked stops every part, so stopping one that never started
        // has to be harmless.
        StopLocked();
        throw;
    }
    m_running = true;
    if (m_announce)
        m_responder.Announce();
}

// Discovery goes first, so that no client is sent to ports that are about to close. This also runs
// when the controller is not running, for instance in the destructor after an explicit Stop.
void SimController::StopLocked() {
    m_responder.Stop();
    m_csdServer.Stop();
    std::vector<std::shared_ptr<SimProofer>> proofers;
    {
        // The proofers are stopped without m_mutex, which lookups and Record may need in the
        // meantime.
        std::lock_guard lock(m_mutex);
        proofers = m_proofers;
    }
    for (const auto& proofer : proofers)
        proofer->Stop();
    m_running = false;
}

// The number rises even while the controller is stopped, so the next start shows a changed record.
// The announcement comes after m_mutex is released, because Record locks it.
void SimController::ChangedLocked() {
    {
        std::lock_guard lock(m_mutex);
        m_seq = NextSeq(m_seq);
    }
    if (m_running && m_announce)
        m_responder.Announce();
}

std::string SimController::Address() const {
    std::lock_guard lock(m_mutex);
    return m_address;
}

uint16_t SimController::CsdPort() const {
    std::lock_guard lock(m_mutex);
    // Not reset by a stop: afterwards it still gives the port of the last run.
    return m_csdBound;
}

uint8_t SimController::Seq() const {
    std::lock_guard lock(m_mutex);
    return m_seq;
}

// Built under a single lock, so the sequence number, the ports and the proofer list in one record
// belong together.
disc::DiscoveryRecord SimController::Record() const {
    std::lock_guard lock(m_mutex);
    disc::DiscoveryRecord record;
    record.setCode(disc::kCodeResponse);
    // The text at offset 4 is what a client compares for a controller without a table:
    // it follows Seq#, so every change shows there too.
    record.setText(std::to_string(m_seq));
    record.setFriendlyName(m_name);
    record.setMacAddress(m_mac);
    // Uses the bound port, since the configured one may be kAutoPort, which is -1. A controller
    // without CSD service shows 0.
    record.setCsdPort(m_csdPortConfigured == 0 ? 0 : m_csdBound);
    record.setSeq(m_seq);
    record.setTableFlag(m_table ? 1 : 0);
    if (m_table) {
        record.setProoferCount(static_cast<uint8_t>(m_proofers.size()));
        for (size_t i = 0; i < m_proofers.size() && i < disc::kMaxEntries; ++i) {
            record.setEntry(i, disc::ProoferEntry{m_proofers[i]->DfePort(), m_proofers[i]->UiPort(),
                                                  m_proofers[i]->Name()});
        }
    }
    return record;
}

// An empty name finds the first proofer. The shared pointer keeps the proofer alive for the caller
// even if RemoveProofer takes it off the list meanwhile.
std::shared_ptr<SimProofer> SimController::FindProofer(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    for (const auto& proofer : m_proofers) {
        if (name.empty() || SameName(proofer->Name(), name))
            return proofer;
    }
    return nullptr;
}

std::vector<std::string> SimController::ProoferNames() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& proofer : m_proofers)
        names.push_back(proofer->Name());
    return names;
}

void SimController::AddProofer(const ProoferConfig& config) {
    std::lock_guard control(m_control);
    if (!m_table)
        throw std::invalid_argument(m_name + " has no proofer table: it is its only proofer");
    // Repeated from ValidateController, because this configuration does not pass through it. The
    // lookup below also needs it: an empty name would match the first proofer.
    if (config.name.empty() || config.name.size() > disc::kLenProoferName)
        throw std::invalid_argument("proofer names must have 1 to 32 bytes");
    {
        // The lock ends with this block because FindProofer takes m_mutex itself. The list cannot
        // change in between, since adding and removing both hold m_control.
        std::lock_guard lock(m_mutex);
        if (m_proofers.size() >= disc::kMaxEntries)
            throw std::invalid_argument(m_name + " already has 7 proofers");
    }
    if (FindProofer(config.name))
        throw std::invalid_argument(m_name + " already has a proofer named " + config.name);
    auto proofer = std::make_shared<SimProofer>(config, m_name, m_faults, m_context);
    // Started before it is listed: if the start throws, the list and the record stay as they were.
    // On a stopped controller, the next StartLocked starts it.
    if (m_running)
        proofer->Start(*net::ParseIpv4(Address()));
    {
        std::lock_guard lock(m_mutex);
        m_proofers.push_back(proofer);
    }
    ChangedLocked();
}

// Unlike FindProofer, an empty name does not pick the first proofer here.
void SimController::RemoveProofer(const std::string& name) {
    std::lock_guard control(m_control);
    if (!m_table)
        throw std::invalid_argument(m_name + " has no proofer table: its proofer stays");
    std::shared_ptr<SimProofer> removed;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_proofers.begin(); it != m_proofers.end(); ++it) {
            if (SameName((*it)->Name(), name)) {
                removed = *it;
                m_proofers.erase(it);
                // The erase has made the iterator invalid, so the loop must end here.
                break;
            }
        }
    }
    if (!removed)
        throw std::invalid_argument(m_name + " has no proofer named " + name);
    // Stopped only after it has left the list, so a record built meanwhile no longer offers its
    // ports. `removed` keeps it alive until then.
    removed->Stop();
    ChangedLocked();
}

std::shared_ptr<SimController::Phantom> SimController::FindPhantomLocked(
    const std::string& name) const {
    for (const auto& phantom : m_phantoms) {
        if (SameName(phantom->config.name, name))
            return phantom;
    }
    return nullptr;
}

void SimController::AddPhantom(const PhantomConfig& config) {
    std::lock_guard control(m_control);
    {
        // The search and the insertion share one lock, so the name cannot be taken between them.
        std::lock_guard lock(m_mutex);
        if (FindPhantomLocked(config.name))
            throw std::invalid_argument(m_name + " already lists a phantom proofer " + config.name);
        auto entry = std::make_shared<Phantom>();
        entry->config = config;
        entry->capabilities = config.capabilities;
        for (const FaultRule& rule : config.faults)
            entry->faults.Add(rule);
        m_phantoms.push_back(std::move(entry));
    }
    // A client asks for the phantom list again only when the record changes.
    ChangedLocked();
}

void SimController::RemovePhantom(const std::string& name) {
    std::lock_guard control(m_control);
    {
        std::lock_guard lock(m_mutex);
        // A shared pointer of its own, not a reference into the list: the erase below compares
        // with it while it moves the elements.
        const auto found = FindPhantomLocked(name);
        if (!found)
            throw std::invalid_argument(m_name + " lists no phantom proofer " + name);
        std::erase(m_phantoms, found);
    }
    ChangedLocked();
}

// The sequence number stays and nothing is announced. The change goes to clients as a push
// instead, sent after m_mutex is released because the phantom lookups lock it.
void SimController::SetPhantomCapabilities(const std::string& name, const Capabilities& update) {
    std::lock_guard control(m_control);
    {
        std::lock_guard lock(m_mutex);
        const auto found = FindPhantomLocked(name);
        if (!found)
            throw std::invalid_argument(m_name + " lists no phantom proofer " + name);
        found->capabilities.Merge(update);
    }
    m_csdService.PushPhantom(name);
}

std::vector<std::string> SimController::PhantomNames() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& phantom : m_phantoms)
        names.push_back(phantom->config.name);
    return names;
}

// Looking a phantom up also subscribes the asker to its later pushes; a null asker only reads. The
// view is a copy, so it can be used without the lock.
std::optional<SimController::PhantomView> SimController::FindPhantom(
    const std::string& name, const std::shared_ptr<Connection>& asker) {
    std::lock_guard lock(m_mutex);
    const auto found = FindPhantomLocked(name);
    if (!found)
        return std::nullopt;
    if (asker) {
        // Removes connections that are gone or closed, and the asker itself, which is added again
        // below. A client that asks three times is thus listed once and gets one push.
        std::erase_if(found->subscribers, [&](const std::weak_ptr<Connection>& known) {
            const auto connection = known.lock();
            return !connection || connection->Closed() || connection == asker;
        });
        found->subscribers.push_back(asker);
    }
    return PhantomView{found->config.name, found->capabilities};
}

// Returns owning pointers, so the caller can send without m_mutex held and the connections live
// that long. An unknown name gives an empty list.
std::vector<std::shared_ptr<Connection>> SimController::PhantomSubscribers(
    const std::string& name) {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Connection>> result;
    if (const auto found = FindPhantomLocked(name)) {
        for (const auto& known : found->subscribers) {
            if (auto connection = known.lock(); connection && !connection->Closed())
                result.push_back(std::move(connection));
        }
    }
    return result;
}

std::optional<Fault> SimController::TakePhantomFault(const std::string& name,
                                                     std::string_view exchange) {
    std::shared_ptr<Phantom> found;
    {
        std::lock_guard lock(m_mutex);
        found = FindPhantomLocked(name);
    }
    // Done outside the lock; `found` keeps the phantom's fault plan alive even if it is removed
    // meanwhile. For an unknown name only the controller's plan is left.
    return TakeFault({found ? &found->faults : nullptr, &m_faults}, exchange);
}

// Works without m_control: the rule applies to later exchanges and changes neither the list nor
// the record.
void SimController::AddPhantomFault(const std::string& name, const FaultRule& rule) {
    std::lock_guard lock(m_mutex);
    const auto found = FindPhantomLocked(name);
    if (!found)
        throw std::invalid_argument(m_name + " lists no phantom proofer " + name);
    found->faults.Add(rule);
}

void SimController::SetAddress(const std::string& address) {
    std::lock_guard control(m_control);
    // Checked before anything stops, so a bad address leaves a running controller as it is.
    if (!net::ParseIpv4(address))
        throw std::invalid_argument("'" + address + "' is not a dotted IPv4 address");
    // Remembered here because StopLocked clears m_running.
    const bool wasRunning = m_running;
    StopLocked();
    {
        std::lock_guard lock(m_mutex);
        // The address and the number change under one lock, so no record is built between the two.
        m_address = address;
        m_seq = NextSeq(m_seq);
    }
    // Starting again announces the new record from the new address.
    if (wasRunning)
        StartLocked();
}

// Sets the exact number, 0 included, instead of counting on, so a test can repeat a number or go
// back to an old one.
void SimController::SetSeq(int seq) {
    std::lock_guard control(m_control);
    if (seq < 0 || seq > 255)
        throw std::invalid_argument("Seq# must be 0 to 255");
    {
        std::lock_guard lock(m_mutex);
        m_seq = static_cast<uint8_t>(seq);
    }
    if (m_running && m_announce)
        m_responder.Announce();
}

// Does not look at m_announce: an explicit call also announces a controller configured to stay
// silent. A stopped one sends nothing.
void SimController::Announce() {
    std::lock_guard control(m_control);
    if (m_running)
        m_responder.Announce();
}

// Clears the rules of the controller, its phantoms and its proofers. The proofers are cleared from
// a copy of the list, after m_mutex is released.
void SimController::ClearFaults() {
    m_faults.Clear();
    std::vector<std::shared_ptr<SimProofer>> proofers;
    {
        std::lock_guard lock(m_mutex);
        proofers = m_proofers;
        for (const auto& phantom : m_phantoms)
            phantom->faults.Clear();
    }
    for (const auto& proofer : proofers)
        proofer->Faults().Clear();
}

}  // namespace sim
