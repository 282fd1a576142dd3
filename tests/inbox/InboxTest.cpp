// The simulator's proof inbox: its JSON and pages over HTTP against an in-process simulator,
// and the page as headless Chromium shows it (screenshot kept under the build folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <httplib.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "InboxServer.h"
#include "InboxSnapshot.h"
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
    // Port 0 asks the system for a free port, so parallel runs don't collide. The real number can
    // be read from the server once it has started, which is why the client is built last, in the
    // body.
    explicit Inbox(sim::Simulator& simulator) : m_server(simulator, "127.0.0.1", 0) {
        m_server.Start();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server.Port());
        // Ten seconds and zero microseconds: a stalled reply ends as a failed result instead of
        // hanging the test.
        m_client->set_read_timeout(10, 0);
    }
    httplib::Client& Client() { return *m_client; }
    std::string Url() const { return m_server.Url(); }

    // Uses EXPECT because gtest's ASSERT macros can't return from a function with a value. A
    // request that gets no response gives a null document. After a wrong status or content type
    // the body is still parsed, and text that isn't JSON makes the parse throw.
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
    // Declared before the client so that it is destroyed after it: the client closes its
    // connection while the server still exists.
    sim::inbox::InboxServer m_server;
    std::unique_ptr<httplib::Client> m_client;
};

class InboxTest : public simtest::SimTest {
  protected:
    // Must run before a test touches m_inbox or m_client, which are null until then. The simulator
    // starts first because the inbox is built on a reference to it.
    void StartInbox() {
        StartSim();
        m_inbox = std::make_unique<Inbox>(*m_sim);
        m_client = &m_inbox->Client();
    }
    // The inbox goes before the base teardown, since its server was given a reference to the
    // simulator. m_client points into the inbox, so it dangles from here on.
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
    // An assertion, not an expectation: indexing a const JSON array past its end is undefined, so
    // a wrong count has to stop the test here.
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
    // The combined document must equal the one fetched separately; this holds because nothing
    // changes the lab between the two requests.
    EXPECT_EQ(inbox["controllers"], controllers);
    EXPECT_EQ(inbox["proofs"], json::array());
    EXPECT_EQ(GetJson("/api/violations"), json::array());

    // A change of the lab shows at once.
    m_sim->SetSeq("Alpha", 9);
    // The very next request must show 9, with no wait in between, so a cached lab state would fail
    // here.
    EXPECT_EQ(GetJson("/api/controllers")[0]["seq"], 9);

    // Read-only: nothing but GET is served, and unknown proofs are not found.
    for (const auto& result : {m_client->Post("/api/proofs", "{}", "application/json"),
                               m_client->Put("/api/controllers", "{}", "application/json"),
                               m_client->Delete("/api/proofs")}) {
        // The three requests have been sent before the first pass of the loop. This checks that a
        // response came at all; the status check below takes any error code, 404 as well as 405.
        ASSERT_TRUE(result);
        EXPECT_GE(result->status, 400);
    }
    for (const char* path : {"/proofs/5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05",
                             "/proofs/5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05/preview.png",
                             "/api/proofs/5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05", "/nothing"}) {
        // The first three paths carry a well-formed GUID that no proof has, asked for as page,
        // preview and JSON; the last is a path with no meaning.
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
    // Added after the inbox has started, so the page must read the lab when it is requested.
    m_sim->AddProofer("Alpha", bold);
    const auto page = m_client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<table id=\"controllers\">"), std::string::npos);
    EXPECT_NE(page->body.find("Site/Remote"), std::string::npos);
    EXPECT_NE(page->body.find("&lt;b&gt;Bold"), std::string::npos);
    // Finding the escaped name isn't enough, since the raw one could still appear elsewhere on the
    // page.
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

    // Each level indents by two spaces, an element holding just text stays on one line, and
    // escapes survive. The declaration gains an encoding that the input lacked.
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
    // Input that doesn't parse comes back unchanged.
    EXPECT_EQ(sim::inbox::PrettyXml("not <xml"), "not <xml");
    // On one line the inner element would take 116 characters with its indent (2 + 114), so its
    // attributes are put on lines of their own, four spaces deeper than the element.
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
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the next line could dereference a missing simulator.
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
        // The order matters: the acceptance supplies the file number used to build the packets and
        // the GUID that the completion names.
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
        // Polls every 20 ms, so about 15 times for a 300 ms delay. A null reply doesn't equal
        // "printed" and just polls again. At the deadline the failure is recorded but the key is
        // still returned, so the caller carries on.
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
    // The size of the encoded file before it was cut into packets.
    EXPECT_EQ(proof["bytes"], m_fileBytes);
    EXPECT_EQ(proof["violations"], json::array());
    ASSERT_EQ(proof["files"].size(), 1u);
    EXPECT_EQ(proof["files"][0]["width"], 240);
    EXPECT_EQ(proof["files"][0]["rows"], 160);
    EXPECT_EQ(proof["preview"], "/proofs/" + key + "/preview.png");
    EXPECT_EQ(m_inbox->GetJson("/api/inbox")["proofs"], proofs);

    // Lower case and braces name the same proof; its documents come as they were received.
    const json one = m_inbox->GetJson("/api/proofs/%7B" + key + "%7D");
    // %7B and %7D are the percent-encoded braces; the reply gives the key without them.
    EXPECT_EQ(one["key"], key);
    const std::string request = one["documents"]["request1.xml"];
    EXPECT_NE(request.find("<ProofRequest"), std::string::npos) << request;
    EXPECT_TRUE(one["documents"].contains("completion.xml"));

    const auto page = m_inbox->Client().Get("/proofs/" + key);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The line break and two spaces show the indentation, and "&lt;" shows that the document was
    // escaped for HTML.
    EXPECT_NE(page->body.find("\n  &lt;ProofName"), std::string::npos) << "pretty-printed";
    EXPECT_NE(page->body.find("src=\"/proofs/" + key + "/preview.png\""), std::string::npos);

    const auto png = m_inbox->Client().Get("/proofs/" + key + "/preview.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(png->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// Headless Chromium loads the inbox after a proof: its DOM holds the proof's row, printed,
// and its screenshot is kept as <build>/artifacts/inbox.png.
TEST_F(InboxProofTest, HeadlessChromiumShowsTheProofsRow) {
    const std::string chromium = tavrin_test::FindProgram("chromium");
    if (chromium.empty())
        GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
    const std::string key = SendPrintedProof();
    // Both browser runs share this fresh profile folder, so it must outlive them.
    const tavrin_test::TempDir profile;
    // Runs the browser to its end with one action flag, waiting up to 60 seconds.
    const auto browser = [&](const std::string& what) {
        std::vector<std::string> args = {"--headless",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + profile.path(),
                                         "--window-size=1280,600",
                                         what,
                                         m_inbox->Url()};
        if (::geteuid() == 0)
            args.insert(args.begin(), "--no-sandbox");  // its sandbox refuses root
        clitest::ChildProcess process(chromium, args);
        return process.Wait(std::chrono::seconds(60));
    };

    const clitest::Finished dom = browser("--dump-dom");
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    const size_t row = dom.out.find("<tr data-guid=\"" + key + "\">");
    ASSERT_NE(row, std::string::npos) << dom.out;
    // Cut at the row's own end tag, so the matches below can't come from another row.
    const std::string cells = dom.out.substr(row, dom.out.find("</tr>", row) - row);
    EXPECT_NE(cells.find("Alpha/Contone"), std::string::npos) << cells;
    // The angle brackets require the word to be an element's whole text.
    EXPECT_NE(cells.find(">printed<"), std::string::npos) << cells;
    EXPECT_NE(cells.find(">complete<"), std::string::npos) << cells;
    EXPECT_NE(cells.find("preview.png"), std::string::npos) << cells;

    const std::filesystem::path shot =
        std::filesystem::path(TAVRIN_TEST_ARTIFACT_DIR) / "inbox.png";
    std::filesystem::create_directories(shot.parent_path());
    // Removes an earlier run's picture, which could otherwise pass the checks below; a missing
    // file is no error.
    std::filesystem::remove(shot);
    const clitest::Finished picture = browser("--screenshot=" + shot.string());
    ASSERT_EQ(picture.exitCode, 0) << picture.err;
    std::ifstream png(shot, std::ios::binary);
    // Zeroed, so a short or failed read can't match the PNG signature.
    char magic[8] = {};
    png.read(magic, sizeof(magic));
    EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);
}

}  // namespace
