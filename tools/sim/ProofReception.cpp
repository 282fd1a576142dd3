/*
 * Receives one proof from its first request to its final outcome, and keeps the list of all such
 * receptions. Packets come through the data port or the protocol port, pass Gate, where a
 * configured fault may strike, and go into the reassembler, which calls back with payload and
 * finished files to decode. Settle then derives the outcome from the packet state, while Complete
 * waits on another thread for the data and judges the completion request. m_feedMutex guards
 * reassembly and decoding, m_mutex the visible state; where both are needed the feed lock comes
 * first. Outcome changes are logged, summarized and published with neither held.
 */
#include "ProofReception.h"

#include <algorithm>

#include "Connection.h"
#include "ReceivedIprf.h"
#include "StatusTimeline.h"
#include "platform/Text.h"

namespace sim {
namespace {

// Violations of one proof beyond this many are counted, not listed.
constexpr size_t kListedViolations = 32;
// How long a completion request waits for data that stopped coming.
constexpr int kDrainIdleMs = 5000;
// The receive buffer of a data port whose proof is to stop reading: small, so that the
// client notices soon.
constexpr int kSmallReceiveBuffer = 32768;

std::string Num(uint64_t value) {
    return std::to_string(value);
}

// These faults get a small receive buffer, a longer wait in Complete, and an early end in
// ProtocolClosed.
bool StopsReading(const std::optional<Fault>& fault) {
    return fault &&
           (fault->kind == FaultKind::kPauseReading || fault->kind == FaultKind::kStopReading);
}

// Tests for the three opening bytes ESC ( h, enough to tell whether raw data is worth decoding.
bool LooksLikeIprf(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0x1B && bytes[1] == '(' && bytes[2] == 'h';
}

std::string IprfName(size_t index) {
    return "image" + Num(index) + ".iprf";
}

// The TIFF of plane k of a protocol-16 file.
std::string PlaneTiffName(uint32_t plane) {
    static constexpr const char* kInks[] = {"C", "M", "Y", "K"};
    return std::string("image.") + kInks[plane & 3] + ".tif";
}

}  // namespace

// The other members read m_setup because the parameter has been moved from. On the protocol port
// there is no data connection whose end must be awaited, so m_streamEnded starts out true there; a
// client that connects to the data port anyway resets it in Start.
ProofReception::ProofReception(ReceptionSetup setup, ReceptionHooks hooks)
    : m_setup(std::move(setup)),
      m_hooks(std::move(hooks)),
      m_store(m_setup.storeRoot, m_setup.controller, m_setup.proofer, m_setup.guid),
      m_data(m_stop),
      m_reassembler(
          ReassemblyPlan{m_setup.facts.packetSize, m_setup.fileNumbers, m_setup.facts.raw,
                         m_setup.facts.prebuiltReason},
          [this](size_t index, std::vector<uint8_t>&& bytes) { OnFile(index, std::move(bytes)); },
          [this](size_t index, const uint8_t* data, size_t size) { OnPayload(index, data, size); },
          m_store.On()),
      m_streamEnded(m_setup.protocolPortData),
      m_spoiled(m_setup.spoiled),
      m_lastData(std::chrono::steady_clock::now()) {
    const auto& names = m_setup.facts.fileNames;
    // There is at least one entry even without file names: CurrentStatus divides by the number of
    // files. Files without a number of their own get 0.
    for (size_t i = 0; i < std::max<size_t>(names.size(), 1); ++i) {
        ReceivedFile file;
        file.name = i < names.size() ? plat::Utf16ToUtf8(names[i]) : IprfName(0);
        file.number = i < m_setup.fileNumbers.size() ? m_setup.fileNumbers[i] : 0;
        m_files.push_back(file);
    }
    if (!m_store.Problem().empty())
        m_hooks.log("store: " + m_store.Problem());
    std::string error;
    // A store that cannot be written costs a log line, not the proof; the reception goes on
    // without that copy.
    for (size_t i = 0; i < m_setup.requests.size() && m_store.On(); ++i) {
        if (!m_store.Write("request" + Num(i + 1) + ".xml", m_setup.requests[i], &error))
            m_hooks.log("store: " + error);
    }
}

ProofReception::~ProofReception() {
    Stop();
}

uint16_t ProofReception::OpenDataPort(in_addr address) {
    return m_data.Listen(address);
}

std::string ProofReception::Mode() const {
    if (m_setup.facts.raw)
        return "raw blocks";
    return m_setup.protocolPortData ? "protocol port" : "data port";
}

// Wires the receiver to this object and starts it, then makes the proof visible in summary and
// catalog. The handlers capture this, so the receiver must be joined before the object goes, which
// the destructor does through Stop.
void ProofReception::Start(const std::string& response) {
    std::string error;
    if (m_store.On() && !m_store.Write("response.xml", response, &error))
        m_hooks.log("store: " + error);
    DataReceiver::Handlers handlers;
    handlers.connected = [this] {
        if (m_setup.protocolPortData)
            Violate("data",
                    "the client connected to the data port, but the proofer takes the "
                    "data on its protocol port");
        std::lock_guard lock(m_mutex);
        m_streamEnded = false;
    };
    handlers.block = [this](const uint8_t* data, size_t size) { Feed(data, size); };
    // On the data port there is no connection to ask about, so a pause in Gate ends here by time
    // or by m_stop.
    handlers.beforeBlock = [this] { return Gate([] { return false; }); };
    handlers.end = [this](bool closedHere) { DataEnded(closedHere); };
    m_data.Start(m_setup.facts.packetSize,
                 StopsReading(m_setup.dataFault) ? kSmallReceiveBuffer : 0, std::move(handlers));
    WriteSummary();
    Publish();
}

// Records a breach of the protocol. Takes m_mutex itself, so it must not be called with that lock
// held; the hook runs after the lock is released.
void ProofReception::Violate(std::string_view exchange, std::string text) {
    size_t count = 0;
    {
        std::lock_guard lock(m_mutex);
        count = m_violations.size();
        // Counted even beyond the listing limit, because the count decides whether the data is
        // valid in Settle and Complete.
        if (exchange == "data" || exchange == "IPRF")
            ++m_dataViolations;
        // The list grows to 33 entries at most: counts 0 to 31 add the text, count 32 adds the
        // closing note, and from 33 on nothing is added.
        if (count <= kListedViolations)
            m_violations.push_back(count < kListedViolations
                                       ? std::string(exchange) + ": " + text
                                       : "further violations of this proof are not listed");
    }
    if (count < kListedViolations)
        m_hooks.violate(exchange, m_setup.guid + ": " + text);
}

// Runs before a packet is read and fires the configured fault once, as soon as the given number of
// packets is in; with 0 it fires before the first. False means that the data connection is to be
// closed. It may block for the whole pause, so m_mutex is released before the switch.
bool ProofReception::Gate(const std::function<bool()>& closed) {
    const auto& fault = m_setup.dataFault;
    uint64_t packets = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!fault || m_faultFired)
            return true;
        packets = m_packets;
        if (packets < static_cast<uint64_t>(fault->packets))
            return true;
        m_faultFired = true;
        // From here on a bad end of the data is the simulator's doing: DataEnded and Settle hold
        // back their violations.
        m_spoiled = true;
    }
    m_hooks.log(m_setup.guid + " data fault " + FaultKindName(fault->kind) + " after " +
                Num(packets) + " packets");
    switch (fault->kind) {
        case FaultKind::kAbort: {
            // Settle reads this flag to tell a quit that follows the abort from one the client
            // chose. The braces end the lock before SetOutcome takes it again.
            std::lock_guard lock(m_mutex);
            m_aborted = true;
        }
            if (m_hooks.pushAbort)
                m_hooks.pushAbort();
            SetOutcome(ProofOutcome::kAborted);
            return true;
        case FaultKind::kCloseData:
            return false;
        case FaultKind::kPauseReading:
            // Waits in short slices so that a closed connection is noticed: a delay of 120 ms is
            // waited as 50, 50 and 20.
            for (int waited = 0; waited < fault->delayMs && !closed(); waited += 50) {
                if (m_stop.WaitFor(std::min(50, fault->delayMs - waited)))
                    break;
            }
            return true;
        case FaultKind::kStopReading:
            // No time limit: the block lasts until the connection closes or m_stop is raised, as
            // Stop does and ProtocolClosed may do.
            while (!closed() && !m_stop.WaitFor(100)) {
            }
            return true;
        default:
            return true;
    }
}

// Data on the wrong port is reported but still taken, so the rest of the proof can be checked as
// well.
bool ProofReception::BeforeProtocolPortPacket(const Connection& connection) {
    if (!m_setup.protocolPortData)
        Violate("data", "a \"PRFD\" message, but the proofer takes the data on its data port");
    return Gate([&connection] { return connection.Closed(); });
}

void ProofReception::OnProtocolPortPacket(const uint8_t* data, size_t size) {
    Feed(data, size);
}

// Passes one block to the reassembler, which calls OnPayload and OnFile on this thread, and then
// copies its counters to where other threads may read them.
void ProofReception::Feed(const uint8_t* data, size_t size) {
    std::vector<std::string> violations;
    {
        std::lock_guard feed(m_feedMutex);
        {
            // Decoding a file that its last packet completed takes a while; the data is not
            // idle meanwhile.
            std::lock_guard lock(m_mutex);
            // Set in a lock scope of its own: m_mutex must be free during the reassembler call,
            // since OnFile takes it.
            m_feeding = true;
        }
        m_reassembler.Feed(data, size);
        violations = m_reassembler.TakeViolations();
        std::lock_guard lock(m_mutex);
        m_packets = m_reassembler.Packets();
        m_bytes = m_reassembler.PayloadBytes();
        m_dataState = m_reassembler.GetState();
        // The idle time counts from the end of the work, so a long decode does not use up the wait
        // in Complete.
        m_lastData = std::chrono::steady_clock::now();
        m_feeding = false;
    }
    // Reported after both locks are released: Violate takes m_mutex, and Settle may reach
    // SetOutcome, which takes the feed lock.
    for (auto& text : violations)
        Violate("data", std::move(text));
    Settle();
}

// What the job promised, for the decoder to compare with the file. A halftone file carries one
// plane, others four; the resolution stays unset when the media is unknown.
ImageExpectation ProofReception::Expectation() const {
    ImageExpectation expectation;
    expectation.width = m_setup.facts.pixels;
    expectation.height = m_setup.facts.rasters;
    expectation.planes = m_setup.halftone ? 1 : 4;
    if (m_setup.facts.media) {
        expectation.xResolution = m_setup.facts.media->x;
        expectation.yResolution = m_setup.facts.media->y;
    }
    expectation.fillerAllowed = m_setup.facts.raw;
    return expectation;
}

void ProofReception::OnPayload(size_t index, const uint8_t* data, size_t size) {
    // On the feeding thread, with the feed lock held. Without a store the files are decoded
    // and checked as their packets come, so that the completion need not wait for it.
    if (m_store.On())
        return;
    // A new file index starts a new reader. The empty sink means that rows are checked but not
    // drawn.
    if (!m_streaming || m_streamingIndex != index) {
        m_streaming = std::make_unique<ReceivedIprfReader>(Expectation(), SinkForHeader{});
        m_streamingIndex = index;
    }
    m_streaming->Feed(data, size);
}

// Stores, decodes and judges a finished file. With a store the whole file is decoded here and
// drawn as TIFF and preview; if OnPayload has already decoded it, what remains is to finish that
// reader.
void ProofReception::OnFile(size_t index, std::vector<uint8_t>&& bytes) {
    // On the feeding thread, with the feed lock held.
    const bool older = m_setup.protocol == 16;
    const std::string name = older ? "image.iprf" : IprfName(index);
    std::string error;
    if (m_store.On() && !m_store.Write(name, bytes.data(), bytes.size(), &error))
        m_hooks.log("store: " + error);
    std::unique_ptr<ReceivedIprfReader> streamed;
    if (m_streaming && m_streamingIndex == index)
        streamed = std::move(m_streaming);
    {
        std::lock_guard lock(m_mutex);
        // A streamed file is measured by the payload total since the previous file ended: with 700
        // bytes after the first file and 1000 after the second, the second has 300.
        m_files[index].bytes =
            streamed ? m_reassembler.PayloadBytes() - m_filesBytesBefore : bytes.size();
        m_filesBytesBefore = m_reassembler.PayloadBytes();
        m_files[index].complete = true;
    }
    // Raw data in another format is no violation; the file still counts as complete.
    if (m_setup.facts.raw && !streamed && !LooksLikeIprf(bytes)) {
        m_hooks.log(m_setup.guid + " " + name + ": the raw data is no IPRF file; not decoded");
        return;
    }
    const ImageExpectation expectation = Expectation();
    // One TIFF for the file; for the older protocol one per plane.
    std::vector<std::unique_ptr<TiffImageWriter>> tiffs;
    // Each halftone file holds one ink, so its index names the ink: plane 0 of file 2 is drawn as
    // ink 2, yellow.
    const uint32_t inkBase = m_setup.halftone ? static_cast<uint32_t>(index) : 0;
    // Called with the decoded header, since the TIFFs and the preview need its dimensions. A
    // streamed file never gets here and leaves tiffs empty.
    const SinkForHeader start = [&](const DecodedIprf& header) -> PlaneRowSink {
        if (!m_store.On())
            return {};
        const bool perPlane = older && header.planes == 4;
        const ImageForm form{header.width,
                             header.height,
                             perPlane ? 1 : header.planes,
                             header.bitsPerSample,
                             expectation.xResolution.value_or(0),
                             expectation.yResolution.value_or(0)};
        for (uint32_t k = 0; k < (perPlane ? 4u : 1u); ++k) {
            std::string problem;
            const std::string path =
                m_store.PathOf(perPlane ? PlaneTiffName(k) : "image" + Num(index) + ".tif");
            // A writer that failed to open stays in the list as null, so that the position still
            // equals the plane number. The other planes and the preview go on without it.
            tiffs.push_back(TiffImageWriter::Open(path, form, &problem));
            if (!tiffs.back())
                m_hooks.log("store: " + problem);
        }
        // The first decoded file sets the size of the preview; later separations add their ink to
        // the same canvas.
        if (!m_preview)
            m_preview = std::make_unique<PreviewCanvas>(header.width, header.height);
        PreviewCanvas* preview = m_preview.get();
        const int32_t bits = header.bitsPerSample;
        // tiffs is captured by reference, so the sink must not outlive this call. In the per-plane
        // case plane 2 goes to tiffs[2] as that file's plane 0, while the preview still sees ink
        // 2.
        return [&tiffs, preview, inkBase, bits, perPlane](uint32_t row, uint32_t plane,
                                                          const uint8_t* data, size_t length) {
            TiffImageWriter* writer = tiffs[perPlane ? plane & 3 : 0].get();
            if (writer)
                writer->PlaneRow(row, perPlane ? 0 : plane, data, length);
            preview->AddRow(row, inkBase + plane, data, length, bits);
        };
    };
    const DecodedIprf decoded =
        streamed ? streamed->Finish() : DecodeReceivedIprf(bytes, expectation, start);
    // Close can report errors that rows ran into earlier, because PlaneRow itself returns nothing.
    for (const auto& tiff : tiffs) {
        if (tiff && !tiff->Close(&error))
            m_hooks.log("store: " + error);
    }
    {
        std::lock_guard lock(m_mutex);
        ReceivedFile& file = m_files[index];
        file.width = decoded.width;
        file.height = decoded.height;
        file.planes = decoded.planes;
        file.bitsPerSample = decoded.bitsPerSample;
        file.rows = decoded.rows;
    }
    // These count as data violations, so they can turn an otherwise complete proof into a failed
    // one.
    for (const std::string& text : decoded.violations)
        Violate("IPRF", name + ": " + text);
    // The older protocol's proofers print 1-bit planes only.
    if (older && decoded.headerRead && decoded.bitsPerSample != 1)
        Violate("IPRF", name + ": " + std::to_string(decoded.bitsPerSample) +
                            " bits per sample; a protocol-16 proofer takes 1-bit data only");
}

// Ends the data stream. End comes before the violations are taken, so that those it raises are
// among them. Setting m_streamEnded is what lets Settle move a complete proof on.
void ProofReception::DataEnded(bool closedHere) {
    std::vector<std::string> violations;
    bool spoiled = false;
    {
        std::lock_guard feed(m_feedMutex);
        m_reassembler.End();
        violations = m_reassembler.TakeViolations();
        std::lock_guard lock(m_mutex);
        m_streamEnded = true;
        m_dataState = m_reassembler.GetState();
        m_packets = m_reassembler.Packets();
        m_bytes = m_reassembler.PayloadBytes();
        spoiled = m_spoiled || closedHere;
    }
    // When the simulator cut the data short on purpose, how it ended says nothing of the
    // client.
    if (!spoiled) {
        for (auto& text : violations)
            Violate("data", std::move(text));
    }
    Settle();
}

// Works out the outcome from the packet state, the end of the stream and the protocol connection.
// It runs after each event that may change one of these, and does nothing once the outcome is
// final. The decision is made under m_mutex but carried out after it, as Violate and SetOutcome
// take that lock themselves.
void ProofReception::Settle() {
    std::optional<ProofOutcome> next;
    std::string gone;
    {
        std::lock_guard lock(m_mutex);
        if (IsFinal(m_outcome))
            return;
        switch (m_dataState) {
            case PacketReassembler::State::kQuit:
                next = m_aborted ? ProofOutcome::kAborted : ProofOutcome::kAbandoned;
                break;
            case PacketReassembler::State::kBroken:
                next = ProofOutcome::kBroken;
                break;
            // All packets alone are not enough: the data connection must have ended too. For
            // protocol 16 a single data violation then gives kFailed; for others the proof waits
            // in kReceived for its completion request.
            case PacketReassembler::State::kComplete:
                // The older protocol has no completion request: all data in is complete.
                // Invalid data fails it.
                if (m_streamEnded && m_outcome == ProofOutcome::kReceiving)
                    next = m_setup.protocol != 16  ? ProofOutcome::kReceived
                           : m_dataViolations == 0 ? ProofOutcome::kComplete
                                                   : ProofOutcome::kFailed;
                break;
            case PacketReassembler::State::kReceiving:
                break;
        }
        // Without its protocol connection the proof cannot be completed any more.
        const ProofOutcome now = next.value_or(m_outcome);
        // While data may still arrive the proof is left open, and DataEnded comes back here.
        // m_dataCut covers the case where the wait for that end was given up.
        if (m_protocolGone && !IsFinal(now) && (m_streamEnded || m_dataCut)) {
            if (!m_spoiled)
                gone = now == ProofOutcome::kReceived
                           ? "the client closed the protocol connection without a completion "
                             "request"
                           : "the client closed the protocol connection before it completed or "
                             "abandoned the proof";
            next = ProofOutcome::kBroken;
        }
    }
    if (!gone.empty())
        Violate("connection", gone);
    if (next)
        SetOutcome(*next);
}

// The one place that changes the outcome. The first final outcome wins, so a late one, such as
// kFailed after kAbandoned, has no effect. Call it with neither m_mutex nor m_feedMutex held,
// since it takes both in turn.
void ProofReception::SetOutcome(ProofOutcome outcome) {
    {
        std::lock_guard lock(m_mutex);
        if (IsFinal(m_outcome) || m_outcome == outcome)
            return;
        m_outcome = outcome;
        // CurrentStatus measures the printing progress from this moment.
        if (outcome == ProofOutcome::kComplete)
            m_completedAt = std::chrono::steady_clock::now();
    }
    // Wakes Complete, which waits for the outcome to leave kReceiving.
    m_changed.notify_all();
    m_hooks.log(m_setup.guid + " " + OutcomeName(outcome));
    if (IsFinal(outcome)) {
        // Waits for a running decode to finish, so that no row is added to the preview while it is
        // being written.
        std::lock_guard feed(m_feedMutex);
        m_streaming.reset();  // a file that did not end
        std::string error;
        if (m_preview && m_store.On() &&
            !m_preview->WritePng(m_store.PathOf("preview.png"), &error))
            m_hooks.log("store: " + error);
    }
    WriteSummary();
    Publish();
}

// Judges a completion request and returns the reason for refusing it, or an empty string to accept
// it. It does not set the outcome; Answered does that with the response. The call can block while
// data is still coming in.
std::string ProofReception::Complete(std::string_view body,
                                     const std::vector<std::string>& problems, size_t separations,
                                     const Connection& connection) {
    std::string error;
    if (m_store.On() && !m_store.Write("completion.xml", body, &error))
        m_hooks.log("store: " + error);
    for (const std::string& problem : problems)
        Violate("proofComplete", problem);
    bool second = false;
    {
        std::lock_guard lock(m_mutex);
        // Test and set happen under one lock, so of two requests at the same time just one passes
        // as the first.
        second = m_completionSeen;
        m_completionSeen = true;
        m_separations = separations;
    }
    if (second) {
        Violate("proofComplete", "a second completion request for the proof");
        return "The completion was requested before";
    }
    // The data must be drained first: the last packet in, and the data connection closed.
    {
        // A planned pause is added to the limit: a delay of 20000 ms allows 25000 ms without data.
        const int idle =
            kDrainIdleMs + (StopsReading(m_setup.dataFault) ? m_setup.dataFault->delayMs : 0);
        std::unique_lock lock(m_mutex);
        while (m_outcome == ProofOutcome::kReceiving && !m_stop.Raised() && !connection.Closed()) {
            if (!m_feeding &&
                std::chrono::steady_clock::now() - m_lastData > std::chrono::milliseconds(idle))
                break;
            // Wakes every 50 ms besides the notifications, because a closed connection or an
            // expired idle time does not signal m_changed.
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    ProofOutcome outcome;
    PacketReassembler::State state;
    size_t dataViolations = 0;
    {
        // Copies the state once, so the answers below rest on one consistent view and Violate can
        // be called without the lock.
        std::lock_guard lock(m_mutex);
        outcome = m_outcome;
        state = m_dataState;
        dataViolations = m_dataViolations;
    }
    if (outcome == ProofOutcome::kAbandoned) {
        Violate("proofComplete",
                "a completion request for a proof the client abandoned (\"QUIT\")");
        return "The proof was abandoned";
    }
    if (outcome == ProofOutcome::kAborted)
        return "The proof was abandoned by the proofer";
    // The wait ended without a result. The packet state tells the two causes apart: all packets in
    // but the connection still open, or packets missing. The client gets the same answer for both.
    if (outcome == ProofOutcome::kReceiving) {
        if (state == PacketReassembler::State::kComplete)
            Violate("proofComplete",
                    "the completion request came while the data connection stayed open");
        else
            Violate("proofComplete",
                    "the completion request came before the last packet of the last file");
        return "The data is incomplete";
    }
    if (outcome != ProofOutcome::kReceived)
        return "The data is incomplete";
    // Faults of the request are checked after the state of the data, so a proof with missing data
    // is refused for that first.
    if (!problems.empty())
        return "Invalid request: " + problems.front();
    if (dataViolations > 0) {
        std::lock_guard lock(m_mutex);
        return "Invalid data: " +
               (m_violations.empty() ? std::string("see the violations") : m_violations.front());
    }
    return {};
}

// Keeps the response and settles the outcome. For a proof that is already final, an abandoned one
// for instance, the outcome stays as it was.
void ProofReception::Answered(bool success, const std::string& response) {
    std::string error;
    if (m_store.On() && !m_store.Write("completion-response.xml", response, &error))
        m_hooks.log("store: " + error);
    SetOutcome(success ? ProofOutcome::kComplete : ProofOutcome::kFailed);
}

// Reacts to the loss of the protocol connection: either the data is left to run out, or it is cut
// off now. m_dataCut is set before Settle runs, which needs it to call the proof broken without a
// regular end of the stream.
void ProofReception::ProtocolClosed() {
    bool cut = false;
    {
        std::lock_guard lock(m_mutex);
        m_protocolGone = true;
        // A data fault that is due counts as fired: the client may have given up on it.
        const auto& fault = m_setup.dataFault;
        if (fault && !m_faultFired && m_packets >= static_cast<uint64_t>(fault->packets))
            m_spoiled = m_faultFired = true;
        // Data still on its way ends on its own; a data port nobody uses, or one the proof
        // stopped reading on purpose, is given up now.
        cut = !m_streamEnded &&
              (!m_data.ClientArrived() || (m_faultFired && StopsReading(m_setup.dataFault)));
        m_dataCut = cut;
    }
    // Ends a pause or stop in Gate as well, since both wait on m_stop.
    if (cut)
        m_stop.Raise();
    m_changed.notify_all();
    Settle();
}

// Ends the data thread; the destructor calls it too. The stop flag is raised before the join,
// because the thread may be sitting in a Gate wait that would otherwise not end.
void ProofReception::Stop() {
    m_stop.Raise();
    m_changed.notify_all();
    m_data.Join();
}

bool ProofReception::DataDone() const {
    return m_data.Done();
}

bool ProofReception::Active() const {
    std::lock_guard lock(m_mutex);
    return !IsFinal(m_outcome);
}

// While data comes in the progress is the share of complete files, rounded down: 2 of 3 gives 66.
// After completion it follows the time passed and the print duration. The other outcomes have no
// status.
std::optional<ProofReception::Status> ProofReception::CurrentStatus() const {
    std::lock_guard lock(m_mutex);
    if (m_outcome == ProofOutcome::kReceiving || m_outcome == ProofOutcome::kReceived) {
        const size_t done = static_cast<size_t>(std::count_if(
            m_files.begin(), m_files.end(), [](const auto& f) { return f.complete; }));
        return Status{u"downloading", static_cast<int>(done * 100 / m_files.size())};
    }
    if (m_outcome != ProofOutcome::kComplete)
        return std::nullopt;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - m_completedAt)
                             .count();
    const ProofStatusNow now = StatusAfterCompletion(elapsed, m_setup.printMs);
    return Status{now.status, now.progress};
}

// Copies the state under one lock, so that counters, files and outcome belong together. The caller
// must not hold m_mutex.
ReceivedProof ProofReception::Snapshot() const {
    std::lock_guard lock(m_mutex);
    ReceivedProof proof;
    proof.guid = m_setup.guid;
    proof.controller = m_setup.controller;
    proof.proofer = m_setup.proofer;
    proof.outcome = m_outcome;
    proof.mode = Mode();
    proof.packetSize = m_setup.facts.packetSize;
    proof.files = m_files;
    proof.bytes = m_bytes;
    proof.packets = m_packets;
    proof.requests = m_setup.requests.size();
    proof.separations = m_separations;
    proof.violations = m_violations;
    proof.directory = m_store.Folder();
    return proof;
}

void ProofReception::Publish() {
    if (m_hooks.catalog)
        m_hooks.catalog->Update(Snapshot());
}

void ProofReception::WriteSummary() {
    if (!m_store.On())
        return;
    // One writer at a time, each with the state as it is then: the last one written is
    // the latest.
    std::lock_guard lock(m_summaryMutex);
    // Snapshot takes m_mutex inside the summary lock, so the summary lock must not be requested
    // while m_mutex is held.
    std::string error;
    if (!m_store.Write("summary.txt", SummaryText(Snapshot()), &error))
        m_hooks.log("store: " + error);
}

std::string SummaryText(const ReceivedProof& proof) {
    std::string text;
    text += "outcome: " + OutcomeName(proof.outcome) + "\n";
    text += "guid: " + proof.guid + "\n";
    text += "proofer: " + proof.controller + "/" + proof.proofer + "\n";
    text += "requests: " + Num(proof.requests) + "\n";
    text += "data: " + proof.mode + ", packet size " + Num(proof.packetSize) + "\n";
    text += "files: " + Num(proof.files.size()) + "\n";
    for (size_t i = 0; i < proof.files.size(); ++i) {
        const ReceivedFile& file = proof.files[i];
        text += "  file " + Num(i) + ": " + file.name + " number " + std::to_string(file.number) +
                ", " + Num(file.bytes) + " bytes, " + (file.complete ? "complete" : "incomplete");
        // A file whose header was not decoded has zero dimensions and gets no picture details.
        if (file.width != 0 || file.height != 0)
            text += ", " + Num(file.width) + " x " + Num(file.height) + " pixels, " +
                    Num(file.planes) + " planes of " + std::to_string(file.bitsPerSample) +
                    " bits, " + Num(file.rows) + " rows decoded";
        text += "\n";
    }
    text += "bytes: " + Num(proof.bytes) + "\n";
    text += "packets: " + Num(proof.packets) + "\n";
    text += "separations: " + Num(proof.separations) + "\n";
    text += "violations: " + Num(proof.violations.size()) + "\n";
    for (const std::string& violation : proof.violations)
        text += "  " + violation + "\n";
    return text;
}

// Adds a reception and uses the occasion to join finished ones. They stay in the list, so that
// Find and Status still answer for them, and are visited again at later calls.
void ProofReceptions::Add(std::shared_ptr<ProofReception> reception) {
    std::vector<std::shared_ptr<ProofReception>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& known : m_receptions) {
            if (known->DataDone() && !known->Active())
                finished.push_back(known);
        }
        m_receptions.push_back(std::move(reception));
    }
    // Their data threads have ended: joining them frees what they hold.
    for (const auto& done : finished)
        done->JoinData();
}

// Compares without regard to case. If a GUID was added twice, the earlier reception is returned.
// The shared pointer keeps it alive after the lock is gone.
std::shared_ptr<ProofReception> ProofReceptions::Find(std::u16string_view guid) const {
    std::lock_guard lock(m_mutex);
    for (const auto& reception : m_receptions) {
        if (plat::EqualsNoCase(plat::Utf8ToUtf16(reception->Guid()), guid))
            return reception;
    }
    return nullptr;
}

std::shared_ptr<ProofReception> ProofReceptions::LatestOn(const Connection* connection) const {
    std::lock_guard lock(m_mutex);
    // Searched from the end, since one connection can carry several proofs and the newest was
    // added last.
    for (auto it = m_receptions.rbegin(); it != m_receptions.rend(); ++it) {
        if ((*it)->ProtocolConnection() == connection)
            return *it;
    }
    return nullptr;
}

size_t ProofReceptions::Active() const {
    // Takes each reception's own lock inside the list lock, so a reception must not call into this
    // list while holding its own.
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_receptions.begin(), m_receptions.end(),
                                             [](const auto& r) { return r->Active(); }));
}

std::optional<ProofReception::Status> ProofReceptions::Status(std::u16string_view guid) const {
    const auto reception = Find(guid);
    return reception ? reception->CurrentStatus() : std::nullopt;
}

int32_t ProofReceptions::NextFileNumber() {
    std::lock_guard lock(m_mutex);
    return m_nextFileNumber++;
}

// Finds the entry of a connection or adds an empty one. It takes no lock itself, while
// ConnectionEnded erases entries under m_mutex, so the caller needs to hold that lock. Do not keep
// the reference beyond the life of the connection's entry.
ProofReceptions::Attempts& ProofReceptions::AttemptsOf(const Connection* connection) {
    for (auto& [known, attempts] : m_attempts) {
        if (known == connection)
            return attempts;
    }
    m_attempts.emplace_back(connection, Attempts{});
    return m_attempts.back().second;
}

// Forgets a closed connection. The receptions are collected under the lock but told after it,
// because ProtocolClosed may write files and call hooks.
void ProofReceptions::ConnectionEnded(const Connection* connection) {
    std::vector<std::shared_ptr<ProofReception>> on;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_attempts, [&](const auto& entry) { return entry.first == connection; });
        for (const auto& reception : m_receptions) {
            if (reception->ProtocolConnection() == connection)
                on.push_back(reception);
        }
    }
    for (const auto& reception : on) {
        reception->ProtocolClosed();
        // Cleared last, so that a later connection that happens to get the same address is not
        // taken for this one.
        reception->SetProtocolConnection(nullptr);
    }
}

void ProofReceptions::StopAll() {
    std::vector<std::shared_ptr<ProofReception>> all;
    {
        std::lock_guard lock(m_mutex);
        // Works on a copy: Stop joins a thread and may take a while, and the list stays usable
        // during it.
        all = m_receptions;
    }
    for (const auto& reception : all)
        reception->Stop();
}

}  // namespace sim
