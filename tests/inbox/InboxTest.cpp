// The simulator's proof inbox: its JSON and pages over HTTP against an in-process simulator,
// and the page as headless Chromium shows it (screenshot kept under the build folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <httplib.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "InboxServer.h"
#include "PrettyXml.h"
#include "cli/ChildProcess.h"
#include "common/Programs.h"
#include "common/TempDir.h"
#include "sim/SimClient.h"

namespace {

using nlohmann::json;

class InboxTest : public simtest::SimTest {
  protected:
    void StartInbox() {
        StartSim();
        m_inbox = std::make_unique<sim::inbox::InboxServer>(*m_sim, "127.0.0.1", 0);
        m_inbox->Start();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_inbox->Port());
        m_client->set_read_timeout(10, 0);
    }
    void TearDown() override {
        m_client.reset();
        m_inbox.reset();
        SimTest::TearDown();
    }

    json GetJson(const std::string& path) {
        const auto result = m_client->Get(path);
        EXPECT_TRUE(result) << path;
        if (!result)
            return {};
        EXPECT_EQ(result->status, 200) << path;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        return json::parse(result->body);
    }

    std::unique_ptr<sim::inbox::InboxServer> m_inbox;
    std::unique_ptr<httplib::Client> m_client;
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
}

// Headless Chromium loads the page: its DOM holds the lab's rows, and its screenshot is kept
// as build/artifacts/inbox.png.
TEST_F(InboxTest, HeadlessChromiumShowsTheInbox) {
    const std::string chromium = tavrin_test::FindProgram("chromium");
    if (chromium.empty())
        GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
    StartInbox();
    const tavrin_test::TempDir profile;
    const auto browser = [&](const std::string& what) {
        std::vector<std::string> args = {"--headless",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + profile.path(),
                                         "--window-size=1100,700",
                                         what,
                                         m_inbox->Url()};
        if (::geteuid() == 0)
            args.insert(args.begin(), "--no-sandbox");  // the sandbox refuses root
        clitest::ChildProcess process(chromium, args);
        return process.Wait(std::chrono::seconds(60));
    };

    const clitest::Finished dom = browser("--dump-dom");
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    EXPECT_NE(dom.out.find("<table id=\"controllers\">"), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("<td>Alpha</td>"), std::string::npos) << dom.out;

    const std::filesystem::path shot =
        std::filesystem::path(TAVRIN_TEST_ARTIFACT_DIR) / "inbox.png";
    std::filesystem::create_directories(shot.parent_path());
    std::filesystem::remove(shot);
    const clitest::Finished picture = browser("--screenshot=" + shot.string());
    ASSERT_EQ(picture.exitCode, 0) << picture.err;
    std::ifstream png(shot, std::ios::binary);
    char magic[8] = {};
    png.read(magic, sizeof(magic));
    EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(std::filesystem::file_size(shot), 10000u);
}

}  // namespace
