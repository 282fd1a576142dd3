// The program's control channel, and the program itself started without arguments.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ControlChannel.h"
#include "ProtocolIds.h"
#include "SimClient.h"
#include "UniqueFd.h"
#include "common/NetNamespace.h"

extern char** environ;

namespace simtest {
namespace {

class ControlTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        if (!HasFatalFailure())
            StartSim();
    }
    std::string Run(const std::string& line) {
        return sim::ControlChannel(*m_sim).Execute(line).text;
    }
};

TEST_F(ControlTest, CommandsChangeTheLab) {
    const std::string list = Run("<List/>");
    EXPECT_NE(list.find("controller 'Alpha' at 127.0.0.1"), std::string::npos) << list;
    EXPECT_NE(list.find("phantom proofer 'Site/Remote'"), std::string::npos) << list;
    EXPECT_EQ(list.substr(list.size() - 3), "ok\n");

    EXPECT_EQ(Run("<SetSeq controller=\"Alpha\" seq=\"42\"/>"), "ok\n");
    EXPECT_EQ(m_sim->Seq("Alpha"), 42);
    EXPECT_EQ(Run("<AddProofer controller=\"Alpha\"><Proofer name=\"New\" dfePort=\"auto\" "
                  "uiPort=\"auto\"/></AddProofer>"),
              "ok\n");
    EXPECT_EQ(m_sim->Record("Alpha").entry(2).name, "New");
    EXPECT_EQ(m_sim->Seq("Alpha"), 43);
    EXPECT_EQ(Run("<AddPhantom controller=\"Alpha\"><Phantom name=\"Far/P\"/></AddPhantom>"),
              "ok\n");
    EXPECT_EQ(m_sim->Phantoms("Alpha").size(), 2u);
    EXPECT_EQ(Run("<SetProofState controller=\"Alpha\" proofer=\"Contone\" "
                  "guid=\"{00000000-0000-0000-0000-0000000000AA}\" status=\"printed\" "
                  "progress=\"100\"/>"),
              "ok\n");

    EXPECT_EQ(Run("<AddFault controller=\"Alpha\" proofer=\"Contone\" exchange=\"status\" "
                  "kind=\"close\"/>"),
              "ok\n");
    TcpClient client = Dfe("Contone");
    client.Send(msg::kServiceBRSQ, 1, msg::kTypePRFS,
                StatusRequest(u"{00000000-0000-0000-0000-0000000000AA}"));
    EXPECT_TRUE(client.WaitClosed());

    EXPECT_EQ(Run("<SetCapabilities controller=\"Alpha\" proofer=\"Halftone\" product=\"X\"/>"),
              "ok\n");
    EXPECT_EQ(Run("<RemoveProofer controller=\"Alpha\" proofer=\"New\"/>"), "ok\n");
    EXPECT_EQ(m_sim->Record("Alpha").prooferCount(), 2);
}

TEST_F(ControlTest, PortCommandsChangeHowProofersAnswer) {
    TcpClient dfe = Dfe("Contone");
    EXPECT_EQ(Run("<SetProofer controller=\"Alpha\" proofer=\"Contone\" "
                  "acceptsNewerIdentifier=\"false\"/>"),
              "ok\n");
    dfe.Send(msg::kServiceBRSQ, 1, msg::kTypePCAP,
             CapabilitiesRequest(sim::kNewerProtocolGuid).Serialize());
    auto reply = dfe.Receive();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->Document().Root().HasAttribute(u"protocolVersion"));

    EXPECT_EQ(Run("<AddFault controller=\"Alpha\" proofer=\"Contone\" exchange=\"status\" "
                  "kind=\"reply\" count=\"1\"><Odd a=\"1\"/></AddFault>"),
              "ok\n");
    dfe.Send(msg::kServiceBRSQ, 2, msg::kTypePRFS,
             StatusRequest(u"{00000000-0000-0000-0000-0000000000AA}"));
    reply = dfe.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "<Odd a=\"1\"/>");

    EXPECT_EQ(Run("<SetMirror controller=\"Alpha\" proofer=\"Contone\"/>"), "ok\n");
    dfe.Send(msg::kServiceBRSQ, 3, msg::kTypePRFS, "<Mirror/>");
    reply = dfe.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "<Mirror/>");
    EXPECT_EQ(Run("<SetMirror controller=\"Alpha\" proofer=\"Contone\" on=\"false\"/>"), "ok\n");

    EXPECT_EQ(Run("<Disconnect controller=\"Alpha\" proofer=\"Contone\"/>"), "ok\n");
    EXPECT_TRUE(dfe.WaitClosed());
}

TEST_F(ControlTest, RefusedCommandsSayWhy) {
    for (const char* line :
         {"<Nonsense/>", "not xml", "<SetSeq controller=\"Nobody\" seq=\"1\"/>",
          "<SetSeq controller=\"Alpha\" seq=\"300\"/>",
          "<AddProofer controller=\"Alpha\"><Proofer name=\"P\"/></AddProofer>",
          "<RemoveProofer controller=\"Beta\" proofer=\"Beta\"/>",
          "<AddFault controller=\"Alpha\" exchange=\"discovery\" kind=\"close\"/>",
          "<AddFault controller=\"Alpha\" exchange=\"status\" kind=\"reply\"/>",
          "<SetProofer controller=\"Alpha\" proofer=\"Contone\"/>",
          "<Disconnect controller=\"Alpha\" proofer=\"Nobody\"/>"}) {
        const std::string reply = Run(line);
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << line << " -> " << reply;
    }
    EXPECT_EQ(m_sim->Seq("Alpha"), 5);
}

TEST_F(ControlTest, ViolationsAreListed) {
    TcpClient client = Csd();
    client.Send(msg::kServiceCSDP, 0, msg::kTypeXREQ, ListPhantoms());
    ASSERT_TRUE(client.Receive());
    const std::string reply = Run("<Violations/>");
    EXPECT_NE(reply.find("violation [Alpha CSD]"), std::string::npos) << reply;
    Run("<ClearViolations/>");
    EXPECT_EQ(Run("<Violations/>"), "ok\n");
}

// The program without arguments runs the built-in lab and ends on <Quit/>.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { TAVRIN_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_F(ProgramTest, RunsTheBuiltInLabUntilQuit) {
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    sim::UniqueFd childIn(toChild[0]), input(toChild[1]), output(fromChild[0]),
        childOut(fromChild[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    char program[] = TAVRIN_SIM_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    childIn.Reset();
    childOut.Reset();

    std::string text;
    char buffer[1024];
    while (text.find("ready\n") == std::string::npos) {
        const ssize_t n = ::read(output.get(), buffer, sizeof(buffer));
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(text.find("controller 'Sim Lab 17' at 127.0.0.1 CSD port 30202"), std::string::npos)
        << text;
    EXPECT_NE(text.find("controller 'Sim Lab 16' at 127.0.0.2"), std::string::npos) << text;

    UdpSocket socket("127.0.0.1", 0);
    socket.SendTo("127.0.0.2", disc::kControllerPort,
                  Bytes(disc::DiscoveryRecord::MakeRequest(true, socket.Port())));
    const auto answer = socket.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Record().friendlyName(), "Sim Lab 16");

    const std::string quit = "<Quit/>\n";
    ASSERT_EQ(::write(input.get(), quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace simtest
