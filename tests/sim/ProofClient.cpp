/*
 * Plays the client side of a proof job against the simulator and builds the material such a job
 * needs: a lab description, noise images, encoded files, XML requests and data packets. A
 * ProofSession goes through the exchanges in order: Accept sends a request and remembers the guid
 * and data port from the answer, and OpenData and SendProofData then work from that remembered
 * acceptance. File bytes are cut up by Packets and travel over the data connection or as trailers
 * on the protocol connection, after which Complete closes the job. ProofTest starts a simulator on
 * the lab text and reads back the proofs, stored files and violations it recorded.
 */
#include "ProofClient.h"

#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/Text.h"
#include "raster/Iprf.h"
#include "wire/IprfFormat.h"

namespace simtest {
namespace {

using plat::XmlElement;

std::u16string U16(uint64_t value) {
    return plat::ToU16(value);
}

// NoiseImage and EncodeIprf both size their rows through this call, so the buffer and the strides
// handed to the encoder agree.
uint64_t PlaneRowBytes(const ImageGeometry& geometry) {
    return iprf::PlaneRowBytes(geometry.width, geometry.bits);
}

}  // namespace

// The media guids must stay equal to kContoneMedia and kHalftoneMedia in the header, since
// requests name their media by those constants: Halftone has the second, the other three proofers
// the first. The name "Alpha" is also fixed in the ProofSession constructor that takes a
// simulator. Ports are "auto", so a test has to ask the running simulator for them.
std::string ProofLabText() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Simulator>
  <Controller name="Alpha" mac="02-00-00-00-00-0A" address="127.0.0.1" csdPort="auto" announce="false">
    <Proofer name="Contone" dfePort="auto" uiPort="auto" family="Tollmere" product="T24" printMs="300">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" friendlyName="Gloss" ink="Inks"
            media="Gloss" screening="Contone" isCalibrated="true" isCertified="false" resWidth="720"
            resHeight="360" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
    </Proofer>
    <Proofer name="Direct" dfePort="auto" uiPort="auto" family="Tollmere" product="T24" printMs="300"
        acceptsDataOnProtocolPort="true">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" resWidth="720" resHeight="360"
            resUnits="dpi"/>
      </MediaConfigurations>
    </Proofer>
    <Proofer name="Halftone" dfePort="auto" uiPort="auto" family="Corvane" product="C8" printMs="300">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000002}" resWidth="2400" resHeight="2400"
            resUnits="dpi"/>
      </MediaConfigurations>
    </Proofer>
    <Proofer name="Single" dfePort="auto" uiPort="auto" family="Tollmere" product="T24" maxProofs="1">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" resWidth="720" resHeight="360"
            resUnits="dpi"/>
      </MediaConfigurations>
    </Proofer>
  </Controller>
</Simulator>
)";
}

// Each byte keeps the low eight bits of one generator draw. The standard fixes the sequence of
// mt19937, so the same seed and geometry give the same image in every run.
std::vector<uint8_t> NoiseImage(const ImageGeometry& geometry, uint32_t seed) {
    std::mt19937 random(seed);
    // PlaneRowBytes returns 64 bits and stands first, so the whole product is computed in 64 bits
    // and a large geometry does not wrap at 32.
    std::vector<uint8_t> image(PlaneRowBytes(geometry) * geometry.planes * geometry.height);
    for (uint8_t& byte : image)
        byte = static_cast<uint8_t>(random());
    return image;
}

// Encodes the whole image as a single band. A failed Encode is recorded by EXPECT_TRUE but does
// not stop the function; if bytes and count still hold their initial values then, the result is an
// empty vector.
std::vector<uint8_t> EncodeIprf(const ImageGeometry& geometry, const std::vector<uint8_t>& image) {
    CIprf encoder(geometry.width, geometry.height, geometry.bits, geometry.planes,
                  geometry.xResolution, geometry.yResolution, ECompressionEngine::Zlib);
    const auto rowBytes = static_cast<uint32_t>(PlaneRowBytes(geometry));
    // A full image row spans the rows of its planes, hence rowBytes * planes. With several planes
    // the last value is the distance from one plane's row to the next. With one plane it is at
    // least the pixel width: a 240 pixel row packed into 30 bytes would pass 240.
    const ImageData band{image.data(), geometry.width, geometry.height, rowBytes * geometry.planes,
                         geometry.planes == 1 ? std::max(rowBytes, geometry.width) : rowBytes};
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    EXPECT_TRUE(encoder.Encode(band, bytes, count));
    // Copies the encoder's output, because the encoder is a local object that is gone once the
    // function returns.
    return std::vector<uint8_t>(bytes, bytes + count);
}

// The media, image size, resolution, file count and additional attempts come from the spec; the
// other values are constants that a test can look for in what the simulator recorded.
plat::XmlDocument ProofRequestDocument(const RequestSpec& geometry) {
    plat::XmlDocument document = plat::XmlDocument::Create(u"ProofRequest");
    XmlElement root = document.Root();
    root.SetAttribute(u"source", u"Test DFE");
    root.SetAttribute(u"sourceVersion", u"1.0");
    root.SetAttribute(u"station", u"Station 1");
    root.SetAttribute(u"numberAdditionalAttempts", geometry.additionalAttempts);
    XmlElement name = root.AppendChild(u"ProofName");
    name.SetAttribute(u"pdfId", u"PDF-1");
    name.SetAttribute(u"workflowId", u"{11111111-2222-3333-4444-555555555555}");
    name.SetAttribute(u"elementIndex", uint32_t{3});
    name.SetText(u"Brochure page 3");
    XmlElement settings = root.AppendChild(u"ProofSettings");
    settings.SetAttribute(u"scaleFactorWidth", 1.0);
    settings.SetAttribute(u"scaleFactorHeight", 0.5);
    settings.SetAttribute(u"copies", uint32_t{1});
    settings.SetAttribute(u"layoutGuid", u"{00000000-0000-0000-0000-000000000021}");
    settings.SetAttribute(u"language", u"en-US");
    XmlElement caption = settings.AppendChild(u"Caption");
    for (auto flag :
         {u"showCaption", u"jobName", u"prooferName", u"dfeInfo", u"pdfId", u"mediaType",
          u"proofCreationTime", u"calibrationCheckTime", u"iccProfiles", u"dfeConfigName"})
        caption.SetAttribute(flag, true);
    caption.SetAttribute(u"userNotes", true);
    caption.SetText(u"Check the blue");
    XmlElement color = settings.AppendChild(u"ColorSetup");
    color.SetAttribute(u"workflow", u"Calibrated");
    color.SetAttribute(u"mediaConfigurationGuid", geometry.media);
    color.SetAttribute(u"dfeConfigName", u"Config A");
    color.SetAttribute(u"dfeConfigIsModifiedFromSaved", false);
    color.SetAttribute(u"dfeConfigLastModified", uint32_t{1700000000});
    color.SetAttribute(u"graphicsBlackAsBlackOnly", true);
    color.SetAttribute(u"imageBlackAsBlackOnly", false);
    color.SetAttribute(u"overprintHandling", u"raster");
    XmlElement profiles = color.AppendChild(u"ICCProfiles");
    // Sequence 0 is the source profile with perceptual intent, sequence 1 the target profile with
    // absolute colorimetric intent.
    for (uint32_t i = 0; i < 2; ++i) {
        XmlElement profile = profiles.AppendChild(u"ICCProfile");
        profile.SetAttribute(u"sequence", i);
        profile.SetAttribute(u"profileId", u"{00000000-0000-0000-0000-000000000000}");
        profile.SetAttribute(u"friendlyName", i == 0 ? u"Source.icc" : u"Target.icc");
        profile.SetAttribute(u"renderingIntent", i == 0 ? u"perceptual" : u"absoluteColorimetric");
    }
    XmlElement library = color.AppendChild(u"SpotColorLibraries").AppendChild(u"SpotColorLibrary");
    library.SetAttribute(u"sequence", uint32_t{0});
    library.SetAttribute(u"spotColorLibrary", u"Process Book");
    library.SetAttribute(u"lastModified", uint32_t{42});
    XmlElement spot = color.AppendChild(u"SpotColors").AppendChild(u"SpotColor");
    spot.SetAttribute(u"name", u"Warm Red");
    spot.SetAttribute(u"value", u"0 90 85 0");
    XmlElement imposition = settings.AppendChild(u"Imposition");
    imposition.SetAttribute(u"workstyle", u"turn");
    imposition.SetAttribute(u"surfaceJobId", u"Job 7");
    imposition.SetAttribute(u"surfaceSignature", uint32_t{2});
    imposition.SetAttribute(u"surfaceSide", u"BA");
    imposition.SetAttribute(u"sheetCenterX", 10.5);
    imposition.SetAttribute(u"sheetCenterY", 14.0);
    imposition.SetAttribute(u"sheetCenterUnits", u"in");
    XmlElement entry = root.AppendChild(u"Dictionary").AppendChild(u"Entry");
    entry.SetAttribute(u"key", u"customer");
    entry.SetAttribute(u"type", u"string");
    entry.SetAttribute(u"value", u"ACME");
    XmlElement proof = root.AppendChild(u"Proof");
    proof.SetAttribute(u"rasters", geometry.rasters);
    proof.SetAttribute(u"pixels", geometry.pixels);
    proof.SetAttribute(u"packetSize", uint32_t{65536});
    proof.SetAttribute(u"cellOffsetTop", 0.25);
    proof.SetAttribute(u"cellOffsetLeft", 0.0);
    proof.SetAttribute(u"cellOffsetUnits", u"in");
    // Files are named image0.iprf, image1.iprf and so on, and they share one geometry. With zero
    // files the Proof element has no File children.
    for (size_t i = 0; i < geometry.files; ++i) {
        XmlElement file = proof.AppendChild(u"File");
        file.SetAttribute(u"name", u"image" + U16(i) + u".iprf");
        file.SetAttribute(u"type", u"iprf");
        XmlElement clip = file.AppendChild(u"ClipRect");
        clip.SetAttribute(u"top", u"0");
        clip.SetAttribute(u"left", u"0");
        // The clip covers the full image in inches. The resolutions are doubles, so nothing is
        // truncated: 160 rasters at 360 dpi give about 0.444, and 240 pixels at 720 dpi about
        // 0.333.
        clip.SetAttribute(u"bottom", geometry.rasters / geometry.yResolution);
        clip.SetAttribute(u"right", geometry.pixels / geometry.xResolution);
        clip.SetAttribute(u"units", u"in");
        XmlElement resolution = file.AppendChild(u"ImageResolution");
        resolution.SetAttribute(u"height", geometry.yResolution);
        resolution.SetAttribute(u"width", geometry.xResolution);
        resolution.SetAttribute(u"units", u"dpi");
        XmlElement size = file.AppendChild(u"ImageSize");
        size.SetAttribute(u"rasters", geometry.rasters);
        size.SetAttribute(u"pixels", geometry.pixels);
    }
    return document;
}

// With zero separations the document holds just the guid and no SeparationInfo.
plat::XmlDocument CompletionDocument(std::u16string_view guid, size_t separations) {
    plat::XmlDocument document = plat::XmlDocument::Create(u"ProofCompletedRequest");
    document.Root().SetAttribute(u"guid", guid);
    for (size_t i = 0; i < separations; ++i) {
        XmlElement separation = document.Root().AppendChild(u"SeparationInfo");
        // Names are single letters that repeat after four, so a fifth separation is "C" again.
        separation.SetAttribute(u"colorName", std::u16string(1, u"CMYK"[i % 4]));
        XmlElement screen = separation.AppendChild(u"Screen");
        screen.SetAttribute(u"screenSystem", u"Round");
        // Gives 15, 45, 75 and 105 degrees for the first four separations.
        screen.SetAttribute(u"angle", 15.0 + 30.0 * static_cast<double>(i));
        screen.SetAttribute(u"ruling", 150.0);
        screen.SetAttribute(u"curveName", u"Linear");
        screen.SetAttribute(u"isAm", true);
    }
    return document;
}

plat::XmlDocument ProofDataDocument(std::u16string_view guid, uint32_t packetSize) {
    plat::XmlDocument document = plat::XmlDocument::Create(u"ProofData");
    document.Root().SetAttribute(u"jobGuid", guid);
    document.Root().SetAttribute(u"packetSize", packetSize);
    return document;
}

// Builds one packet of exactly packetSize bytes: header, payload, then zero padding. The header
// carries the payload's own length, which tells data from padding. The payload must fit behind the
// header, and packetSize must be at least the header size.
std::string Packet(uint32_t magic, uint32_t flags, uint32_t number, std::string_view payload,
                   uint32_t packetSize) {
    std::string packet(packetSize, '\0');
    wire::WritePacketHeader(reinterpret_cast<uint8_t*>(packet.data()),
                            {magic, flags, number, static_cast<uint32_t>(payload.size())});
    // Replaces as many bytes as it inserts, which keeps the packet's length unchanged as long as
    // the payload fits.
    packet.replace(wire::kPacketHeaderSize, payload.size(), payload);
    return packet;
}

// Has no payload, yet is padded to the full packet size like a data packet.
std::string QuitPacket(uint32_t number, uint32_t packetSize) {
    return Packet(wire::kPacketMagicQuit, 0, number, {}, packetSize);
}

// The number identifies the file and is the same in each of its packets; it is no packet counter.
// If a packet holds 100 bytes of payload, a 250 byte file becomes 100, 100 and 50, and a 200 byte
// file becomes two packets of 100. The packet size must leave room for some payload, or the loop
// would make no progress.
std::vector<std::string> Packets(const std::vector<uint8_t>& file, int32_t number,
                                 uint32_t packetSize) {
    const size_t full = wire::MaxPayload(packetSize);
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
    std::vector<std::string> packets;
    size_t at = 0;
    // A file whose length is a multiple of the payload ends with its last full packet.
    while (bytes.size() - at > full) {
        packets.push_back(Packet(wire::kPacketMagicData, 0, static_cast<uint32_t>(number),
                                 bytes.substr(at, full), packetSize));
        at += full;
    }
    // Sent outside the loop so that an empty file still yields one packet, with no payload and the
    // last-of-file flag.
    packets.push_back(Packet(wire::kPacketMagicData, wire::kPacketFlagLastOfFile,
                             static_cast<uint32_t>(number), bytes.substr(at), packetSize));
    return packets;
}

// Names and numbers are filled together, so the same index in both refers to the same file.
// Missing attributes become empty strings and do not reject the answer.
std::optional<Acceptance> ReadAcceptance(const Reply& reply) {
    const plat::XmlDocument document = reply.Document();
    const XmlElement proof = document.Root().Find(u"Proof");
    if (document.Root().Name() != u"ProofResponse" || !proof)
        return std::nullopt;
    Acceptance accepted;
    accepted.guid = proof.AttributeOr(u"guid", u"");
    accepted.dataPort = proof.AttributeOr(u"dataPort", u"");
    accepted.protocolPort = proof.AttributeOr(u"acceptsDataOnProtocolPort", u"false") == u"true";
    for (const XmlElement& file : proof.Children(u"File")) {
        accepted.names.push_back(file.AttributeOr(u"name", u""));
        // A file number that cannot be parsed becomes -1, which keeps the two lists aligned.
        accepted.numbers.push_back(static_cast<int32_t>(
            plat::ParseInt(file.AttributeOr(u"fileNumber", u"")).value_or(-1)));
    }
    return accepted;
}

// The members are initialised in the order the class declares them, so address and port must stay
// declared ahead of m_protocol, which connects with them.
ProofSession::ProofSession(const sim::Simulator& simulator, const std::string& proofer)
    : m_address(simulator.Address("Alpha")),
      m_port(simulator.Ports("Alpha", proofer).dfe),
      m_protocol(m_address, m_port) {}

ProofSession::ProofSession(const std::string& address, uint16_t port)
    : m_address(address), m_port(port), m_protocol(address, port) {}

// The goodbye goes out before the members are destroyed, so a data connection that is still open
// is dropped after it.
ProofSession::~ProofSession() {
    m_protocol.Quit(msg::kServiceBRSQ);
}

// Takes the next message key, counting from 1; SendProofData and Complete draw from the same
// counter.
std::optional<Reply> ProofSession::Request(const plat::XmlDocument& request) {
    m_protocol.Send(msg::kServiceBRSQ, m_key++, msg::kTypePRF, request);
    return m_protocol.Receive();
}

// Uses EXPECT instead of ASSERT because ASSERT cannot be used in a function that returns a value.
// Without an answer the earlier acceptance stays in place; an answer that is not an acceptance
// resets it to an empty one.
Acceptance ProofSession::Accept(const plat::XmlDocument& request) {
    const auto reply = Request(request);
    EXPECT_TRUE(reply) << "no answer to the proof request";
    if (!reply)
        return {};
    EXPECT_EQ(reply->header.type, msg::kTypePRF);
    const auto accepted = ReadAcceptance(*reply);
    EXPECT_TRUE(accepted) << reply->body;
    m_accepted = accepted.value_or(Acceptance{});
    return m_accepted;
}

// Needs an earlier Accept, which supplies the port. A second call replaces the current data
// connection. When the assertion fails it leaves this function alone, and the calling test runs on
// unless it checks for fatal failures.
void ProofSession::OpenData() {
    const auto port = plat::ParseUInt(m_accepted.dataPort);
    // The range check comes before the cast to 16 bits, which would otherwise turn 65537 into port
    // 1.
    ASSERT_TRUE(port && *port > 0 && *port < 65536) << plat::Utf16ToUtf8(m_accepted.dataPort);
    m_data.emplace(m_address, static_cast<uint16_t>(*port));
}

// Also false when OpenData was not called or CloseData has ended the connection.
bool ProofSession::SendData(std::string_view bytes) {
    return m_data && m_data->SendRaw(bytes);
}

// Stops at the first packet that cannot be sent.
void ProofSession::SendPackets(const std::vector<std::string>& packets) {
    for (const std::string& packet : packets)
        ASSERT_TRUE(SendData(packet));
}

void ProofSession::CloseData() {
    m_data.reset();
}

// Uses the guid of the last acceptance and does not wait for an answer. The packet size is just
// written into the document, so the caller must pass the size the packet was built with.
void ProofSession::SendProofData(std::string_view packet, uint32_t packetSize) {
    const std::string body = ProofDataDocument(m_accepted.guid, packetSize).Serialize();
    m_protocol.SendWithTrailer(msg::kServiceBRSQ, m_key++, msg::kTypePRFD, body, packet);
}

// The guid comes from the completion document and not from the remembered acceptance, so a test
// can complete with a different one.
std::optional<Reply> ProofSession::Complete(const plat::XmlDocument& completion, int timeoutMs) {
    m_protocol.Send(msg::kServiceBRSQ, m_key++, msg::kTypePRFC, completion);
    return m_protocol.Receive(timeoutMs);
}

// Asks over a connection of its own, so the query does not mix with requests and answers on the
// session's protocol connection, and its key can start at 1.
std::u16string ProofSession::Status(std::u16string_view guid) {
    TcpClient client(m_address, m_port);
    client.Send(msg::kServiceBRSQ, 1, msg::kTypePRFS, StatusRequest(guid));
    const auto reply = client.Receive();
    client.Quit(msg::kServiceBRSQ);
    if (!reply)
        return u"(no answer)";
    const plat::XmlDocument document = reply->Document();
    const XmlElement proof = document.Root().Find(u"Proof");
    return proof.AttributeOr(u"status", u"") + u"/" + proof.AttributeOr(u"progress", u"");
}

void ProofTest::SetUp() {
    SimTest::SetUp();
    // A fatal failure in the base SetUp merely returns from it, so it has to be checked here
    // before a simulator is built.
    if (HasFatalFailure())
        return;
    sim::SimConfig config = sim::ParseConfigText(ProofLabText());
    if (!m_storeOff)
        config.store = m_store.path();
    m_sim = std::make_unique<sim::Simulator>(config);
    // Attached before Start so that the log covers the start-up as well.
    m_log.Attach(*m_sim);
    m_sim->Start();
}

std::string ProofTest::StoreFile(const std::string& guid, const std::string& name) const {
    return tavrin_test::ReadTextFile(Proof(guid).directory + "/" + name);
}

// An empty folder has to be ruled out first, since the path would otherwise become "/" plus the
// name. An unknown guid also fails the test, through Proof.
bool ProofTest::StoreHas(const std::string& guid, const std::string& name) const {
    const std::string folder = Proof(guid).directory;
    return !folder.empty() && std::filesystem::exists(folder + "/" + name);
}

// Returns a copy of the first proof with this guid. An unknown guid records a non-fatal failure
// and yields a default proof, so callers carry on.
sim::ReceivedProof ProofTest::Proof(const std::string& guid) const {
    for (const auto& proof : m_sim->ReceivedProofs()) {
        if (proof.guid == guid)
            return proof;
    }
    ADD_FAILURE() << "no proof " << guid;
    return {};
}

std::string ProofTest::Summary(const std::string& guid) const {
    return StoreFile(guid, "summary.txt");
}

// Gives an empty string when there are no violations.
std::string ProofTest::ViolationText() const {
    std::string text;
    for (const auto& violation : m_sim->Violations())
        text += "[" + violation.exchange + "] " + violation.text + "\n";
    return text;
}

}  // namespace simtest
