// The program's control channel, and the program itself started without arguments.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "ControlChannel.h"
#include "ProofClient.h"
#include "ProtocolIds.h"
#include "SimClient.h"
#include "UniqueFd.h"
#include "common/NetNamespace.h"
#include "platform/Text.h"

// Drives the simulator through text commands in two ways. ControlTest hands single lines to a
// ControlChannel on the lab running in the test process, then checks the reply text and the effect
// on m_sim or on an open client connection. ProgramTest starts the program as a child process;
// Program feeds its standard input and reads its standard output through pipes. Those tests read
// up to the "ready" line before they talk to the lab, and end with Quit and an exit code of 0.
extern char** environ;

namespace simtest {
namespace {

class ControlTest : public SimTest {
  protected:
    // A fatal failure in the base set-up only returns from that function, so it is checked here
    // before the lab is started.
    void SetUp() override {
        SimTest::SetUp();
        if (!HasFatalFailure())
            StartSim();
    }
    // Builds a new channel for each line, so a test that sends several commands relies on m_sim to
    // carry changes from one to the next.
    std::string Run(const std::string& line) {
        return sim::ControlChannel(*m_sim).Execute(line).text;
    }
};

TEST_F(ControlTest, CommandsChangeTheLab) {
    const std::string list = Run("<List/>");
    EXPECT_NE(list.find("controller 'Alpha' at 127.0.0.1"), std::string::npos) << list;
    EXPECT_NE(list.find("phantom proofer 'Site/Remote'"), std::string::npos) << list;
    // A reply that carries data ends with the same line that is the whole reply of a plain
    // command.
    EXPECT_EQ(list.substr(list.size() - 3), "ok\n");

    EXPECT_EQ(Run("<SetSeq controller=\"Alpha\" seq=\"42\"/>"), "ok\n");
    EXPECT_EQ(m_sim->Seq("Alpha"), 42);
    EXPECT_EQ(Run("<AddProofer controller=\"Alpha\"><Proofer name=\"New\" dfePort=\"auto\" "
                  "uiPort=\"auto\"/></AddProofer>"),
              "ok\n");
    // Contone and Halftone hold entries 0 and 1, so an added proofer lands at index 2.
    EXPECT_EQ(m_sim->Record("Alpha").entry(2).name, "New");
    // Adding a proofer moves the number on by one, from the 42 set above to 43.
    EXPECT_EQ(m_sim->Seq("Alpha"), 43);
    EXPECT_EQ(Run("<AddPhantom controller=\"Alpha\"><Phantom name=\"Far/P\"/></AddPhantom>"),
              "ok\n");
    EXPECT_EQ(m_sim->Phantoms("Alpha").size(), 2u);
    EXPECT_EQ(Run("<SetProofState controller=\"Alpha\" proofer=\"Contone\" "
                  "guid=\"{00000000-0000-0000-0000-0000000000AA}\" status=\"printed\" "
                  "progress=\"100\"/>"),
              "ok\n");

    // This rule names no count. The proof state set above uses the same guid as the request below,
    // so it is the rule and not an unknown proof that ends the exchange.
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
    // One connection serves the whole test, so each command has to take effect on a connection
    // that is already open.
    TcpClient dfe = Dfe("Contone");
    EXPECT_EQ(Run("<SetProofer controller=\"Alpha\" proofer=\"Contone\" "
                  "acceptsNewerIdentifier=\"false\"/>"),
              "ok\n");
    dfe.Send(msg::kServiceBRSQ, 1, msg::kTypePCAP,
             CapabilitiesRequest(sim::kNewerProtocolGuid).Serialize());
    auto reply = dfe.Receive();
    ASSERT_TRUE(reply);
    // The request is still answered after the switch; what shows the refusal of the newer
    // identifier is the missing protocolVersion.
    EXPECT_FALSE(reply->Document().Root().HasAttribute(u"protocolVersion"));

    // The child element of AddFault becomes the body of the answer, unchanged. With count 1 the
    // rule is used up by request 2 and cannot touch the mirror check that follows.
    EXPECT_EQ(Run("<AddFault controller=\"Alpha\" proofer=\"Contone\" exchange=\"status\" "
                  "kind=\"reply\" count=\"1\"><Odd a=\"1\"/></AddFault>"),
              "ok\n");
    dfe.Send(msg::kServiceBRSQ, 2, msg::kTypePRFS,
             StatusRequest(u"{00000000-0000-0000-0000-0000000000AA}"));
    reply = dfe.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "<Odd a=\"1\"/>");

    EXPECT_EQ(Run("<SetMirror controller=\"Alpha\" proofer=\"Contone\"/>"), "ok\n");
    // This body is no status request; it comes back exactly as it was sent.
    dfe.Send(msg::kServiceBRSQ, 3, msg::kTypePRFS, "<Mirror/>");
    reply = dfe.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "<Mirror/>");
    EXPECT_EQ(Run("<SetMirror controller=\"Alpha\" proofer=\"Contone\" on=\"false\"/>"), "ok\n");

    EXPECT_EQ(Run("<Disconnect controller=\"Alpha\" proofer=\"Contone\"/>"), "ok\n");
    EXPECT_TRUE(dfe.WaitClosed());
}

TEST_F(ControlTest, RefusedCommandsSayWhy) {
    // Each line fails for its own reason, among them an unknown command, text that is no XML, an
    // unknown controller, a seq above 255, a proofer without ports, a reply fault without a body
    // and a SetProofer that sets nothing.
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
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << line << " -> " << reply;
    }
    // The lab starts Alpha at 5; neither the refused SetSeq nor the refused AddProofer may move
    // it.
    EXPECT_EQ(m_sim->Seq("Alpha"), 5);
}

TEST_F(ControlTest, ViolationsAreListed) {
    TcpClient client = Csd();
    // The nKey of 0 is what makes this otherwise proper request a violation.
    client.Send(msg::kServiceCSDP, 0, msg::kTypeXREQ, ListPhantoms());
    // Having the answer shows that the request was handled before the list is asked for.
    ASSERT_TRUE(client.Receive());
    const std::string reply = Run("<Violations/>");
    EXPECT_NE(reply.find("violation [Alpha CSD]"), std::string::npos) << reply;
    Run("<ClearViolations/>");
    EXPECT_EQ(Run("<Violations/>"), "ok\n");
}

// The program itself, its standard input and output on pipes.
class Program {
  public:
    // Creates one pipe for each direction and starts the child with its ends as standard input and
    // output. The child's ends are locals, so the parent does not hold them beyond the
    // constructor; if it kept the write end of the output pipe open, ReadThrough would never see
    // end of file after the child is gone.
    explicit Program(std::vector<std::string> args) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the original descriptors out of the child. Otherwise it would
        // inherit the write end of its own input and could not see that input end.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        sim::UniqueFd childIn(toChild[0]), childOut(fromChild[1]);
        m_input = sim::UniqueFd(toChild[1]);
        m_output = sim::UniqueFd(fromChild[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so these two survive the
        // start of the program.
        posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
        args.insert(args.begin(), TAVRIN_SIM_PROGRAM);
        std::vector<char*> argv;
        // The pointers refer to the strings inside args, so they are taken only after the insert,
        // which may move the strings, and args must stay unchanged until the spawn call returns.
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno, and takes argv[0] as a
        // path without searching PATH.
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        // Released before the result is looked at, so that the throwing path frees it too.
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("posix_spawn");
    }
    // Ends a child that a failed test left running, and reaps it. The test on m_pid matters: after
    // Wait it is -1, and kill with -1 would signal every process the user may signal.
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Standard output up to and including the first line that is `line`.
    std::string ReadThrough(const std::string& line) {
        char buffer[1024];
        // The text may already be in m_text from an earlier read, in which case nothing is read
        // and the call cannot block.
        while (m_text.find(line + "\n") == std::string::npos) {
            const ssize_t n = ::read(m_output.get(), buffer, sizeof(buffer));
            // Zero means that the child closed its output, a negative value that the read failed.
            // Either way the text so far is returned, so the caller can show it in a failure.
            if (n <= 0)
                break;
            m_text.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = m_text.find(line + "\n");
        // With "ok" found at offset 20 the length is 20 + 2 + 1 = 23, newline included. If the
        // line never came, the count is npos and everything is taken.
        const std::string text =
            m_text.substr(0, end == std::string::npos ? end : end + line.size() + 1);
        // One read can bring more than was asked for; the rest stays for the next call.
        m_text.erase(0, text.size());
        return text;
    }
    // Sends the line with its newline in one call; a partial write counts as failure.
    bool Write(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(m_input.get(), text.data(), text.size()) ==
               static_cast<ssize_t>(text.size());
    }
    // The exit code, once it has ended (-1 when a signal ended it).
    int Wait() {
        int status = 0;
        // Clears m_pid before waiting, so the destructor does not signal or wait for a process
        // that has already been reaped.
        const pid_t pid = std::exchange(m_pid, -1);
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

  private:
    pid_t m_pid = -1;
    sim::UniqueFd m_input;
    sim::UniqueFd m_output;
    // Output that has been read but not yet returned by ReadThrough.
    std::string m_text;
};

class ProgramTest : public ::testing::Test {
  protected:
    // The built-in lab uses fixed ports, such as 30202 and 30208, which would clash with another
    // lab on the same network.
    void SetUp() override { TAVRIN_REQUIRE_PRIVATE_NETWORK(); }
};

// The program without arguments runs the built-in lab and ends on <Quit/>.
TEST_F(ProgramTest, RunsTheBuiltInLabUntilQuit) {
    Program program({});
    const std::string text = program.ReadThrough("ready");
    EXPECT_NE(text.find("controller 'Sim Lab 17' at 127.0.0.1 CSD port 30202"), std::string::npos)
        << text;
    EXPECT_NE(text.find("controller 'Sim Lab 16' at 127.0.0.2"), std::string::npos) << text;

    // Port 0 lets the system choose a free port; the request then names that port as the one to
    // answer to.
    UdpSocket socket("127.0.0.1", 0);
    socket.SendTo("127.0.0.2", disc::kControllerPort,
                  Bytes(disc::DiscoveryRecord::MakeRequest(true, socket.Port())));
    const auto answer = socket.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Record().friendlyName(), "Sim Lab 16");

    ASSERT_TRUE(program.Write("<Quit/>"));
    EXPECT_EQ(program.Wait(), 0);
}

// With --store the built-in lab keeps what its proofers receive, and lists it.
TEST_F(ProgramTest, KeepsReceivedProofsInItsStore) {
    // Declared before the program, so it is destroyed only after the child has ended.
    tavrin_test::TempDir store;
    Program program({"--store", store.path()});
    program.ReadThrough("ready");
    const ImageGeometry geometry{240, 160, 4, 8, 720, 720};
    const std::vector<uint8_t> file = EncodeIprf(geometry, NoiseImage(geometry, 5));
    RequestSpec request;
    request.media = u"{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E01}";
    request.yResolution = 720;
    std::u16string guid;
    {
        // This fixed port belongs to Contone of Sim Lab 17, as the listing further down confirms.
        ProofSession session("127.0.0.1", 30208);
        // The order matters: accepting yields the guid and the image number that the packets
        // carry, and completion is asked for only after the data connection has been closed.
        guid = session.Accept(ProofRequestDocument(request)).guid;
        session.OpenData();
        session.SendPackets(Packets(file, session.Accepted().numbers.at(0)));
        session.CloseData();
        const auto answer = session.Complete(CompletionDocument(guid));
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->body.find("success=\"true\""), std::string::npos) << answer->body;
    }
    ASSERT_TRUE(program.Write("<Proofs/>"));
    const std::string listed = program.ReadThrough("ok");
    EXPECT_NE(listed.find("proof " + plat::Utf16ToUtf8(guid) + " [Sim Lab 17/Contone] complete"),
              std::string::npos)
        << listed;
    // The store is laid out as controller, proofer and then proof guid.
    const std::string folder = store.path() + "/Sim Lab 17/Contone/" + plat::Utf16ToUtf8(guid);
    EXPECT_NE(tavrin_test::ReadTextFile(folder + "/summary.txt").find("outcome: complete"),
              std::string::npos);
    // The received image is kept byte for byte; the files made from it are only checked for being
    // there.
    EXPECT_EQ(tavrin_test::ReadTextFile(folder + "/image0.iprf"),
              std::string(file.begin(), file.end()));
    for (const char* name : {"image0.tif", "preview.png"})
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
    ASSERT_TRUE(program.Write("<Quit/>"));
    EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
}  // namespace simtest
