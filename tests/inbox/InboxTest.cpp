// The simulator's proof inbox: its JSON and pages over HTTP against an in-process simulator,
// and the page as headless Chromium shows it (screenshot kept under the build folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <httplib.h>
#include <png.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "InboxServer.h"
#include "InboxSnapshot.h"
#include "KeptProofs.h"
#include "PrettyXml.h"
#include "cli/ChildProcess.h"
#include "common/Programs.h"
#include "common/TempDir.h"
#include "platform/Text.h"
#include "sim/ProofClient.h"
#include "sim/SimClient.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The inbox of a running simulator and an HTTP client of it.
class Inbox {
  public:
    explicit Inbox(sim::Simulator& simulator) : m_server(simulator, "127.0.0.1", 0) {
        m_server.Start();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server.Port());
        m_client->set_read_timeout(10, 0);
    }
    httplib::Client& Client() { return *m_client; }
    std::string Url() const { return m_server.Url(); }

    json GetJson(const std::string& path) {
        const auto result = m_client->Get(path);
        EXPECT_TRUE(result) << path;
        if (!result)
            return {};
        EXPECT_EQ(result->status, 200) << path;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        return json::parse(result->body);
    }

  private:
    sim::inbox::InboxServer m_server;
    std::unique_ptr<httplib::Client> m_client;
};

class InboxTest : public simtest::SimTest {
  protected:
    void StartInbox() {
        StartSim();
        m_inbox = std::make_unique<Inbox>(*m_sim);
        m_client = &m_inbox->Client();
    }
    void TearDown() override {
        m_inbox.reset();
        SimTest::TearDown();
    }
    json GetJson(const std::string& path) { return m_inbox->GetJson(path); }

    std::unique_ptr<Inbox> m_inbox;
    httplib::Client* m_client = nullptr;
};

TEST_F(InboxTest, ServesTheLabAsJsonAndNothingElse) {
    StartInbox();
    const json controllers = GetJson("/api/controllers");
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[0]["name"], "Alpha");
    EXPECT_EQ(controllers[0]["address"], "127.0.0.1");
    EXPECT_EQ(controllers[0]["csdPort"], m_sim->CsdPort("Alpha"));
    EXPECT_EQ(controllers[0]["seq"], m_sim->Seq("Alpha"));
    EXPECT_EQ(controllers[0]["phantoms"], json::array({"Site/Remote"}));
    ASSERT_EQ(controllers[0]["proofers"].size(), 2u);
    EXPECT_EQ(controllers[0]["proofers"][1]["name"], "Halftone");
    EXPECT_EQ(controllers[0]["proofers"][1]["dfePort"], m_sim->Ports("Alpha", "Halftone").dfe);
    EXPECT_EQ(controllers[1]["csdPort"], 0);

    const json inbox = GetJson("/api/inbox");
    EXPECT_EQ(inbox["controllers"], controllers);
    EXPECT_EQ(inbox["proofs"], json::array());
    EXPECT_EQ(GetJson("/api/violations"), json::array());

    // A change of the lab shows at once.
    m_sim->SetSeq("Alpha", 9);
    EXPECT_EQ(GetJson("/api/controllers")[0]["seq"], 9);

    // Read-only: nothing but GET is served, and unknown proofs are not found.
    for (const auto& result : {m_client->Post("/api/proofs", "{}", "application/json"),
                               m_client->Put("/api/controllers", "{}", "application/json"),
                               m_client->Delete("/api/proofs")}) {
        ASSERT_TRUE(result);
        EXPECT_GE(result->status, 400);
    }
    for (const char* path : {"/proofs/5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05",
                             "/proofs/5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05/preview.png",
                             "/api/proofs/5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05", "/nothing"}) {
        const auto result = m_client->Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
    }
}

TEST_F(InboxTest, PageNamesWhatTheLabHoldsEscaped) {
    StartInbox();
    sim::ProoferConfig bold;
    bold.name = "<b>Bold";
    bold.dfePort = bold.uiPort = sim::kAutoPort;
    m_sim->AddProofer("Alpha", bold);
    const auto page = m_client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<table id=\"controllers\">"), std::string::npos);
    EXPECT_NE(page->body.find("Site/Remote"), std::string::npos);
    EXPECT_NE(page->body.find("&lt;b&gt;Bold"), std::string::npos);
    EXPECT_EQ(page->body.find("<b>Bold"), std::string::npos);
}

TEST(InboxText, ListenAddressesAndPrettyDocuments) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
    };
    for (const Case& c :
         {Case{"127.0.0.1:8631", true, "127.0.0.1", 8631}, Case{":9000", true, "127.0.0.1", 9000},
          Case{"8632", true, "127.0.0.1", 8632}, Case{"0.0.0.0:80", true, "0.0.0.0", 80},
          Case{"127.0.0.1:", false, "", 0}, Case{"127.0.0.1:65536", false, "", 0},
          Case{"host:80", false, "", 0}, Case{"127.0.0.1:8x", false, "", 0}}) {
        std::string address;
        uint16_t port = 0;
        EXPECT_EQ(sim::inbox::ParseListenAddress(c.text, &address, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    EXPECT_TRUE(sim::inbox::IsLoopback("127.0.0.2"));
    EXPECT_FALSE(sim::inbox::IsLoopback("0.0.0.0"));

    EXPECT_EQ(sim::inbox::PrettyXml("<?xml version=\"1.0\"?><a x=\"1 &amp; 2\"><b>t &lt; u</b>"
                                    "<c/><d><e y=\"&quot;\"/></d></a>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<a x=\"1 &amp; 2\">\n"
              "  <b>t &lt; u</b>\n"
              "  <c/>\n"
              "  <d>\n"
              "    <e y=\"&quot;\"/>\n"
              "  </d>\n"
              "</a>\n");
    EXPECT_EQ(sim::inbox::PrettyXml("not <xml"), "not <xml");
    const std::string wide =
        "<r><e a=\"" + std::string(50, 'x') + "\" b=\"" + std::string(50, 'y') + "\"/></r>";
    EXPECT_EQ(sim::inbox::PrettyXml(wide),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <e\n      a=\"" +
                  std::string(50, 'x') + "\"\n      b=\"" + std::string(50, 'y') + "\"/>\n</r>\n");
}

// A proof sent to the proof lab's "Contone": accepted, data on the data port, completed.
class InboxProofTest : public simtest::ProofTest {
  protected:
    void SetUp() override {
        ProofTest::SetUp();
        if (HasFatalFailure())
            return;
        m_inbox = std::make_unique<Inbox>(*m_sim);
    }
    void TearDown() override {
        m_inbox.reset();
        ProofTest::TearDown();
    }

    // Sends a proof and returns its GUID without braces, once the proofer says "printed".
    std::string SendPrintedProof() {
        const simtest::ImageGeometry geometry;
        const std::vector<uint8_t> file =
            simtest::EncodeIprf(geometry, simtest::NoiseImage(geometry, 3));
        simtest::ProofSession session(*m_sim, "Contone");
        const simtest::Acceptance accepted = session.Accept(simtest::ProofRequestDocument({}));
        session.OpenData();
        session.SendPackets(simtest::Packets(file, accepted.numbers.at(0)));
        session.CloseData();
        EXPECT_TRUE(session.Complete(simtest::CompletionDocument(accepted.guid)));
        m_fileBytes = file.size();
        const std::string guid = plat::Utf16ToUtf8(accepted.guid);
        EXPECT_TRUE(m_sim->WaitForProof(guid, sim::ProofOutcome::kComplete, 10s));
        // The proofer's status moves on by its clock (300 ms to "printed" in this lab).
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        const std::string key = sim::inbox::GuidKey(guid);
        while (m_inbox->GetJson("/api/proofs/" + key)["status"] != "printed") {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the proof was not printed in time";
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return key;
    }

    std::unique_ptr<Inbox> m_inbox;
    uint64_t m_fileBytes = 0;
};

TEST_F(InboxProofTest, ListsTheProofWithItsStateDocumentsAndPreview) {
    const std::string key = SendPrintedProof();
    const json proofs = m_inbox->GetJson("/api/proofs");
    ASSERT_EQ(proofs.size(), 1u);
    const json& proof = proofs[0];
    EXPECT_EQ(proof["key"], key);
    EXPECT_EQ(proof["guid"], "{" + key + "}");
    EXPECT_EQ(proof["controller"], "Alpha");
    EXPECT_EQ(proof["proofer"], "Contone");
    EXPECT_EQ(proof["outcome"], "complete");
    EXPECT_EQ(proof["status"], "printed");
    EXPECT_EQ(proof["progress"], 100);
    EXPECT_EQ(proof["bytes"], m_fileBytes);
    EXPECT_EQ(proof["violations"], json::array());
    ASSERT_EQ(proof["files"].size(), 1u);
    EXPECT_EQ(proof["files"][0]["width"], 240);
    EXPECT_EQ(proof["files"][0]["rows"], 160);
    EXPECT_EQ(proof["preview"], "/proofs/" + key + "/preview.png");
    EXPECT_EQ(m_inbox->GetJson("/api/inbox")["proofs"], proofs);

    // Lower case and braces name the same proof; its documents come as they were received.
    const json one = m_inbox->GetJson("/api/proofs/%7B" + key + "%7D");
    EXPECT_EQ(one["key"], key);
    const std::string request = one["documents"]["request1.xml"];
    EXPECT_NE(request.find("<ProofRequest"), std::string::npos) << request;
    EXPECT_TRUE(one["documents"].contains("completion.xml"));

    const auto page = m_inbox->Client().Get("/proofs/" + key);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("\n  &lt;ProofName"), std::string::npos) << "pretty-printed";
    EXPECT_NE(page->body.find("src=\"/proofs/" + key + "/preview.png\""), std::string::npos);

    const auto png = m_inbox->Client().Get("/proofs/" + key + "/preview.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(png->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// A later simulator over the same store, with no lab of its own, lists the proof as an
// earlier run kept it: the same record, its documents and its preview.
TEST_F(InboxProofTest, ListsTheProofsAnEarlierRunKept) {
    const std::string key = SendPrintedProof();
    json original = m_inbox->GetJson("/api/proofs/" + key);

    sim::Simulator later{sim::SimConfig{}};
    later.SetStore(m_store.path());
    Inbox inbox(later);
    const json proofs = inbox.GetJson("/api/proofs");
    ASSERT_EQ(proofs.size(), 1u) << proofs.dump(2);
    json kept = inbox.GetJson("/api/proofs/" + key);
    EXPECT_EQ(kept["earlierRun"], true);
    EXPECT_EQ(kept["status"], "");
    EXPECT_EQ(original["earlierRun"], false);
    for (json* record : {&original, &kept})
        for (const char* field : {"earlierRun", "status", "progress"})
            record->erase(field);
    EXPECT_EQ(kept, original);
    const auto page = inbox.Client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("kept by an earlier run"), std::string::npos);
    const auto png = inbox.Client().Get("/proofs/" + key + "/preview.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);

    // While a simulator still has the proof itself, it is listed once, with its state.
    const json mine = m_inbox->GetJson("/api/proofs");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["status"], "printed");
}

TEST(InboxText, SummariesReadBackOrRefused) {
    const std::string head =
        "outcome: aborted\nguid: {5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05}\nproofer: A/B/C\n"
        "requests: 2\ndata: protocol port, packet size 4096\nfiles: 2\n"
        "  file 0: a number 1, b number 7, 10 bytes, incomplete\n"
        "  file 1: image1.iprf number 2, 99 bytes, complete, 64 x 4 pixels, 1 planes of 1 bits, "
        "4 rows decoded\nbytes: 109\npackets: 3\nseparations: 4\n";
    const auto proof =
        sim::inbox::ParseSummary(head + "violations: 1\n  late: data after the end\n",
                                 "/store/A_B/C/{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05}");
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->outcome, sim::ProofOutcome::kAborted);
    EXPECT_EQ(proof->controller, "A/B");  // as its folder says, not at the first "/"
    EXPECT_EQ(proof->proofer, "C");
    EXPECT_EQ(proof->requests, 2u);
    EXPECT_EQ(proof->mode, "protocol port");
    EXPECT_EQ(proof->packetSize, 4096u);
    ASSERT_EQ(proof->files.size(), 2u);
    EXPECT_EQ(proof->files[0].name, "a number 1, b");
    EXPECT_EQ(proof->files[0].number, 7);
    EXPECT_FALSE(proof->files[0].complete);
    EXPECT_EQ(proof->files[1].width, 64u);
    EXPECT_EQ(proof->files[1].bitsPerSample, 1);
    EXPECT_EQ(proof->files[1].rows, 4u);
    EXPECT_EQ(proof->separations, 4u);
    EXPECT_EQ(proof->violations, std::vector<std::string>{"late: data after the end"});

    for (const std::string& broken :
         {head + "violations: 2\n  one\n",  // cut short
          std::string("guid: {5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05}\nproofer: A/B\nfiles: 0\n"
                      "violations: 0\n"),  // no outcome
          "outcome: eaten\n" + head.substr(head.find('\n') + 1) + "violations: 0\n",
          head + "bytes: many\nviolations: 0\n", std::string("not a summary"), std::string()})
        EXPECT_FALSE(sim::inbox::ParseSummary(broken, "/store/A/B/G")) << broken;
}

// The pixels of a PNG file as rows of RGB.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;

    bool Is(uint32_t x, uint32_t y, uint32_t colour) const {
        const uint8_t* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return pixel[0] == (colour >> 16) && pixel[1] == ((colour >> 8) & 0xFF) &&
               pixel[2] == (colour & 0xFF);
    }
    // The screen rows that hold a run of at least `length` pixels of the colour.
    std::vector<uint32_t> RowsWithRun(uint32_t colour, uint32_t length) const {
        std::vector<uint32_t> rows;
        for (uint32_t y = 0; y < height; ++y) {
            uint32_t run = 0;
            for (uint32_t x = 0; x < width && run < length; ++x)
                run = Is(x, y, colour) ? run + 1 : 0;
            if (run >= length)
                rows.push_back(y);
        }
        return rows;
    }
    size_t Count(uint32_t colour, uint32_t top, uint32_t bottom) const {
        size_t count = 0;
        for (uint32_t y = top; y < std::min(bottom, height); ++y)
            for (uint32_t x = 0; x < width; ++x)
                count += Is(x, y, colour) ? 1 : 0;
        return count;
    }
};

std::optional<Picture> ReadPng(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Picture picture{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
        return std::nullopt;
    return picture;
}

// Headless Chromium loads the inbox after a proof, once: its DOM holds the proof's row,
// printed, and its screenshot (kept as <build>/artifacts/inbox.png) shows that row: the
// progress bar full (a 6em run of the bar's blue) beside the green of "printed" and
// "complete".
TEST_F(InboxProofTest, HeadlessChromiumShowsTheProofsRow) {
#ifdef TAVRIN_TEST_SANITIZER
    GTEST_SKIP() << "the browser test runs in the plain build only (this build: "
                 << TAVRIN_TEST_SANITIZER << " sanitizer); the other inbox tests cover the server";
#endif
    const std::string chromium = tavrin_test::FindProgram("chromium");
    if (chromium.empty())
        GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium; "
                        "TAVRIN_INSTALL_BROWSER=1 scripts/install-deps installs it)";
    const std::string key = SendPrintedProof();
    const tavrin_test::TempDir profile;
    const std::filesystem::path shot =
        std::filesystem::path(TAVRIN_TEST_ARTIFACT_DIR) / "inbox.png";
    std::filesystem::create_directories(shot.parent_path());
    std::filesystem::remove(shot);
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--force-device-scale-factor=1",
                                     "--user-data-dir=" + profile.path(),
                                     "--window-size=1340,600",
                                     "--dump-dom",
                                     "--screenshot=" + shot.string(),
                                     m_inbox->Url()};
    if (::geteuid() == 0)
        args.insert(args.begin(), "--no-sandbox");  // its sandbox refuses root
    clitest::ChildProcess browser(chromium, args);
    const clitest::Finished done = browser.Wait(std::chrono::minutes(2));
    ASSERT_EQ(done.exitCode, 0) << done.err;

    const size_t row = done.out.find("<tr data-guid=\"" + key + "\">");
    ASSERT_NE(row, std::string::npos) << done.out;
    const std::string cells = done.out.substr(row, done.out.find("</tr>", row) - row);
    EXPECT_NE(cells.find("Alpha/Contone"), std::string::npos) << cells;
    EXPECT_NE(cells.find(">printed<"), std::string::npos) << cells;
    EXPECT_NE(cells.find(">complete<"), std::string::npos) << cells;
    EXPECT_NE(cells.find("preview.png"), std::string::npos) << cells;

    const std::optional<Picture> picture = ReadPng(shot);
    ASSERT_TRUE(picture) << "no screenshot at " << shot << ": " << done.err;
    constexpr uint32_t kBarBlue = 0x2f81f7;
    constexpr uint32_t kPrintedGreen = 0x1a7f37;
    const std::vector<uint32_t> bar = picture->RowsWithRun(kBarBlue, 90);
    ASSERT_FALSE(bar.empty()) << "the screenshot shows no full progress bar: " << shot;
    EXPECT_LT(bar.back() - bar.front(), 20u) << "one bar, one proof";
    EXPECT_GT(
        picture->Count(kPrintedGreen, bar.front() - std::min(bar.front(), 20u), bar.back() + 20),
        20u)
        << "no green state and outcome beside the bar: " << shot;
}

}  // namespace
