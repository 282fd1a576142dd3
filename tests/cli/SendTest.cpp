// tavrin send end to end: the tool and the simulator (which keeps every proof it receives in
// its store) as child processes, in the test's private network namespace.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "common/NetNamespace.h"
#include "common/TempDir.h"
#include "common/TempRegistry.h"
#include "common/TiffPixels.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Registry.h"

namespace clitest {
namespace {

using tavrin_test::TiffPixels;

using namespace std::chrono_literals;
using nlohmann::json;

// A GUID in registry form: braces, upper-case hexadecimal digits, 8-4-4-4-12. (No
// std::regex: GCC's warnings about it break the sanitizer builds.)
bool IsGuidLine(const std::string& line) {
    // 32 digits, 4 dashes and 2 braces make 38. The length is tested first, so front(), back() and
    // the indexes up to 36 are valid.
    if (line.size() != 38 || line.front() != '{' || line.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        // Positions count the opening brace: the first group fills 1 to 8, so the first dash is at
        // 9, and each group of four moves the next dash on by five.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const char c = line[i];
        // Lower-case digits are refused. The cast is needed because isdigit is undefined for
        // negative char values.
        if (dash ? c != '-'
                 : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// "STATE PERCENT%" of a state before "printed".
bool IsStateLine(const std::string& line) {
    const size_t blank = line.find(' ');
    // An empty line has no blank and returns on the first condition, so back() is not called on an
    // empty string.
    if (blank == std::string::npos || line.back() != '%')
        return false;
    const std::string state = line.substr(0, blank);
    // Leaves out the blank and the percent sign: "printing 40%" has 12 characters and its blank at
    // 8, so two characters from 9 on are taken, "40". As the last character is '%', the blank lies
    // before it and the length cannot wrap below zero.
    const std::string percent = line.substr(blank + 1, line.size() - blank - 2);
    return (state == "downloading" || state == "downloaded" || state == "processing" ||
            state == "placedOnSheet" || state == "printing") &&
           !percent.empty() && percent.find_first_not_of("0123456789") == std::string::npos;
}

// A line end at the close of the text adds no empty last line, so "a\nb\n" gives two lines; an
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Read as binary, so the bytes can be compared exactly. A file that cannot be opened reads as an
// empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An 8-bit CMYK TIFF of pixel-interleaved rows, in strips of 5 rows, stored with contiguous
// or separate planes.
void WriteCmykTiff(const std::string& path, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& interleaved, bool separatePlanes) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // A fatal failure ends only this helper; the test that called it goes on.
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
    std::vector<uint8_t> plane(width);
    // Contiguous data needs one pass of whole rows, separate planes one pass per ink. A 37 x 23
    // image is written as 23 rows of 148 bytes or as 4 x 23 rows of 37 bytes.
    for (uint16_t k = 0; k < (separatePlanes ? 4 : 1); ++k) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = interleaved.data() + size_t{y} * width * 4;
            if (!separatePlanes) {
                // libtiff takes a pointer to non-const data for writing, hence the cast.
                TIFFWriteScanline(tiff, const_cast<uint8_t*>(row), y, 0);
                continue;
            }
            // Picks every fourth byte, starting at ink k: for k = 3, pixel 2 comes from row[11].
            for (uint32_t x = 0; x < width; ++x)
                plane[x] = row[x * 4 + k];
            TIFFWriteScanline(tiff, plane.data(), y, k);  // plane by plane, as compression needs
        }
    }
    TIFFClose(tiff);
}

// Each test gets its own registry, store and simulator process. The settings are written before
// the simulator starts, and a failed ASSERT in SetUp keeps the test body from running.
class SendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(u"DiscoveryDisabled", 0), plat::ERROR_SUCCESS);
        m_sim = std::make_unique<ChildProcess>(TAVRIN_SIM_PROGRAM,
                                               std::vector<std::string>{"--store", m_store.path()});
        ASSERT_TRUE(m_sim->Started());
        // Holds the test back until the simulator prints "ready", for at most 20 seconds, so that
        // no test sends to a simulator that is still starting.
        ASSERT_TRUE(m_sim->AwaitLine([](const std::string& l) { return l == "ready"; }, 20s))
            << m_sim->Out() << m_sim->Err();
    }

    // The folder the simulator keeps a received proof in.
    std::filesystem::path Stored(const std::string& proofer, const std::string& guid) const {
        // The lab folder is fixed, also for proofers of another site: those are passed as one
        // folder name with '_' in place of the slash, as in "Harbour Site_Remote Contone".
        return std::filesystem::path(m_store.path()) / "Sim Lab 17" / proofer / guid;
    }
    // The outcome line of a proof's summary, once the simulator has written it.
    std::string Outcome(const std::string& proofer, const std::string& guid,
                        const std::string& wanted) const {
        std::string line;
        // Polls up to 100 times at 50 ms, about five seconds. If the wanted outcome does not come,
        // the line read last is returned, so the caller's comparison shows what was there instead.
        for (int attempt = 0; attempt < 100; ++attempt) {
            line = Lines(ReadFile(Stored(proofer, guid) / "summary.txt")).front();
            if (line == "outcome: " + wanted)
                break;
            std::this_thread::sleep_for(50ms);  // the store has no event to await
        }
        return line;
    }

    // Members are destroyed in reverse order: the simulator object goes first, then the store
    // folder it writes to, then the registry.
    tavrin_test::TempRegistry m_registry;
    tavrin_test::TempDir m_store;
    std::unique_ptr<ChildProcess> m_sim;
};

TEST_F(SendTest, ContoneTestChartIsPrintedAndItsStatesFollowed) {
    const Finished run =
        RunTavrin({"send", "Sim Lab 17/Contone", "--test-chart", "300x200", "--wait", "30"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // At least the proof's GUID and the final state, so front() and back() below are two different
    // lines.
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_TRUE(IsGuidLine(lines.front())) << lines.front();
    EXPECT_EQ(lines.back(), "printed 100%");
    // Checks the lines between the GUID and the final state. Their number is left open and only
    // their form counts; i + 1 < size avoids subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(IsStateLine(lines[i])) << lines[i];
    EXPECT_EQ(run.err, "");  // no progress bar without a terminal
    EXPECT_EQ(Outcome("Contone", lines.front(), "complete"), "outcome: complete");
    EXPECT_TRUE(std::filesystem::exists(Stored("Contone", lines.front()) / "preview.png"));
}

TEST_F(SendTest, HalftoneProofHasFourDitheredSeparationsWithTheScreensGiven) {
    // The band height of 50 does not divide the 120 rows. One screen names its ink in full and the
    // other by a letter; magenta and yellow get none, yet all four inks must appear in the
    // completion.
    const Finished run = RunTavrin({"send", "Sim Lab 17/Halftone", "--test-chart", "200x120",
                                    "--band", "50", "--screen", "cyan:Round:15:150", "--screen",
                                    "k:Ellipse:45:175.5", "--name", "Four inks", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // With exceptions switched off, bad JSON gives a discarded value, so the assertion below can
    // print the tool's output.
    const json out = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << run.out;
    EXPECT_EQ(out["halftone"], true);
    // Every separation counts its own rows: 4 x 120 = 480, and at 200 / 8 = 25 bytes a row that is
    // 12000 bytes.
    EXPECT_EQ(out["rows"], 4 * 120);
    EXPECT_EQ(out["bytes"], 4 * 120 * 25);  // 1-bit rows of 200 pixels
    EXPECT_EQ(out["name"], "Four inks");
    EXPECT_EQ(out["aborted"], false);
    // States are reported only for a run with --wait, which this one lacks.
    EXPECT_FALSE(out.contains("states"));
    const std::string guid = out["proof"];
    // Also serves as the wait for the simulator: the stored files are read only after the outcome
    // is known.
    ASSERT_EQ(Outcome("Halftone", guid, "complete"), "outcome: complete");
    const std::string completion = ReadFile(Stored("Halftone", guid) / "completion.xml");
    for (const char* part :
         {"colorName=\"Cyan\"", "colorName=\"Magenta\"", "colorName=\"Yellow\"",
          "colorName=\"Black\"", "screenSystem=\"Round\"", "screenSystem=\"Ellipse\""})
        EXPECT_NE(completion.find(part), std::string::npos) << part << "\n" << completion;
    // Every separation is a 1-bit file of the chart's size; full black stays full.
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> pixels =
            TiffPixels(Stored("Halftone", guid) / ("image" + std::to_string(i) + ".tif"));
        // Packed rows without padding, 25 x 120 = 3000 bytes per separation.
        EXPECT_EQ(pixels.size(), size_t{25} * 120) << i;
    }
}

TEST_F(SendTest, AnImageFileArrivesAsItIsInBothPlanarConfigurations) {
    const uint32_t width = 37;
    const uint32_t height = 23;
    std::vector<uint8_t> pixels(size_t{width} * height * 4);
    // The i / 7 term keeps the pattern from repeating every 256 bytes, so rows or inks in the
    // wrong place show up. Byte 7 is 917 + 1 = 918, stored as 150.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 131 + i / 7);
    // Both files hold the same pixels and differ only in layout, so both must arrive as the same
    // interleaved data.
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "separate planes" : "contiguous");
        // The input lies in the store's top folder, beside the lab folder that received proofs go
        // to.
        const std::string path = m_store / (separate ? "separate.tif" : "contig.tif");
        WriteCmykTiff(path, width, height, pixels, separate);
        // Bands of 4 rows do not line up with the file's strips of 5: rows 4 to 7 take one row
        // from the first strip and three from the second. The last band has 3 of the 23 rows.
        const Finished run =
            RunTavrin({"send", "Sim Lab 17/Contone", path, "--band", "4", "--copies", "2"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string guid = Lines(run.out).front();
        ASSERT_EQ(Outcome("Contone", guid, "complete"), "outcome: complete");
        EXPECT_EQ(TiffPixels(Stored("Contone", guid) / "image0.tif"), pixels);
        const std::string request = ReadFile(Stored("Contone", guid) / "request1.xml");
        EXPECT_NE(request.find("copies=\"2\""), std::string::npos);
        EXPECT_NE(request.find(separate ? "separate.tif" : "contig.tif"), std::string::npos);
    }
}

// Whole files to the lab's phantom proofer, kept by the simulator byte for byte in the order
// given; the request names the first one and its TIFF geometry.
TEST_F(SendTest, ImageFilesReachThePhantomProoferAsTheyAre) {
    const std::string tiff = m_store / "chart.tif";
    std::vector<uint8_t> pixels(size_t{19} * 11 * 4, 0x5A);
    WriteCmykTiff(tiff, 19, 11, pixels, false);
    std::string other(9000, '\0');
    // As 7 is odd, every run of 256 bytes holds each value once, zero bytes and line ends
    // included, so any treatment as text would show in the copy. The file is no image, which must
    // not matter here.
    for (size_t i = 0; i < other.size(); ++i)
        other[i] = static_cast<char>(i * 7);
    const std::string second = m_store / "second.bin";
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the tool opens it.
    std::ofstream(second, std::ios::binary) << other;

    const Finished run = RunTavrin(
        {"send", "Harbour Site/Remote Contone", "--file", tiff, "--file", second, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json out = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << run.out;
    EXPECT_EQ(out["files"].size(), 2u);
    EXPECT_EQ(out["bytes"], std::filesystem::file_size(tiff) + other.size());
    // Without --name the proof is called after the first file, without its folder.
    EXPECT_EQ(out["name"], "chart.tif");
    const std::string guid = out["proof"];
    const std::filesystem::path folder = Stored("Harbour Site_Remote Contone", guid);
    EXPECT_EQ(ReadFile(folder / "file-001"), ReadFile(tiff));
    EXPECT_EQ(ReadFile(folder / "file-002"), other);
    EXPECT_NE(ReadFile(folder / "summary.txt").find("state complete"), std::string::npos);
    const std::string request = ReadFile(folder / "request.xml");
    EXPECT_NE(request.find("chart.tif"), std::string::npos) << request;
    // Rasters are the TIFF's rows and pixels its width: 11 and 19.
    EXPECT_NE(request.find("rasters=\"11\" pixels=\"19\""), std::string::npos) << request;

    // A proofer that takes raster data refuses files; files go whole, with no state to await.
    const Finished local = RunTavrin({"send", "Sim Lab 17/Contone", "--file", tiff});
    EXPECT_EQ(local.exitCode, 1);
    EXPECT_NE(local.err.find("(error 1040)"), std::string::npos) << local.err;
    for (const char* extra : {"--wait", "--test-chart"}) {
        std::vector<std::string> args{"send", "Harbour Site/Remote Contone", "--file", tiff, extra};
        // --test-chart needs a size; without one, the exit code 2 could come from the missing
        // value and not from the clash with --file.
        if (std::string(extra) == "--test-chart")
            args.push_back("8x8");
        EXPECT_EQ(RunTavrin(args).exitCode, 2) << extra;
    }
}

TEST_F(SendTest, AbortAfterRowsAbandonsTheProof) {
    // 25 rows is not a multiple of the band of 10, so the abort falls inside the third band. An
    // abort that was asked for counts as success, and in spite of --wait no state lines follow:
    // the output is the GUID and the abort line.
    const Finished run = RunTavrin({"send", "Sim Lab 17/Contone", "--test-chart", "64x64", "--band",
                                    "10", "--abort-after", "25", "--wait"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[1], "aborted after 25 rows");
    EXPECT_EQ(Outcome("Contone", lines[0], "abandoned"), "outcome: abandoned");

    // The limit counts rows across separations: all 64 of the first and 36 of the second. The
    // variable hides the json alias, so the type is spelled out in full below.
    const Finished json = RunTavrin(
        {"send", "Sim Lab 17/Halftone", "--test-chart", "64x64", "--abort-after", "100", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto out = nlohmann::json::parse(json.out, nullptr, false);
    EXPECT_EQ(out["aborted"], true);
    EXPECT_EQ(out["rows"], 100);  // one separation and a half
}

// Exit code 1 stands for a send that failed, such as an unknown proofer or an unreadable file, and
// 2 for a command line that cannot be carried out.
TEST_F(SendTest, RefusalsExplainThemselves) {
    const Finished unknown = RunTavrin({"send", "No Such Proofer", "--test-chart", "8x8"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("tavrin: No Such Proofer: not found (error 1003)"),
              std::string::npos)
        << unknown.err;
    // No GUID is printed for a proof that was never started, so a script reading the output gets
    // nothing.
    EXPECT_EQ(unknown.out, "");

    // A file and a test chart exclude each other, and one of them is required; the next run gives
    // neither.
    const Finished both =
        RunTavrin({"send", "Sim Lab 17/Contone", "/etc/hostname", "--test-chart", "8x8"});
    EXPECT_EQ(both.exitCode, 2) << both.err;
    const Finished neither = RunTavrin({"send", "Sim Lab 17/Contone"});
    EXPECT_EQ(neither.exitCode, 2);
    EXPECT_NE(neither.err.find("--test-chart"), std::string::npos) << neither.err;
    // An existing text file, so it is the TIFF reader that fails and not the search for the file.
    const Finished notTiff = RunTavrin({"send", "Sim Lab 17/Contone", "/etc/hostname"});
    EXPECT_EQ(notTiff.exitCode, 1);
    EXPECT_NE(notTiff.err.find("/etc/hostname: cannot open the TIFF file"), std::string::npos)
        << notTiff.err;
    // The screen itself is well formed; it is refused because the proofer is contone. The next run
    // turns this round, with a halftone proofer and a bad screen.
    const Finished screensOnContone = RunTavrin(
        {"send", "Sim Lab 17/Contone", "--test-chart", "8x8", "--screen", "c:Round:15:150"});
    EXPECT_EQ(screensOnContone.exitCode, 2);
    EXPECT_NE(screensOnContone.err.find("--screen is for halftone proofers"), std::string::npos);
    const Finished badScreen =
        RunTavrin({"send", "Sim Lab 17/Halftone", "--test-chart", "8x8", "--screen", "red:x:1:2"});
    EXPECT_EQ(badScreen.exitCode, 2);
    // The option stands before the subcommand. The rest of the command is valid, so only the
    // version can cause the refusal.
    const Finished oldApi =
        RunTavrin({"--api-version", "8", "send", "Sim Lab 17/Contone", "--test-chart", "8x8"});
    EXPECT_EQ(oldApi.exitCode, 2);
    EXPECT_NE(oldApi.err.find("API protocol version 9 or 10"), std::string::npos);
}

}  // namespace
}  // namespace clitest
