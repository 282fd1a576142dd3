// tavrin send: the proof calls of the public interface, as a host makes them.
#include "SendCommand.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "Failure.h"
#include "Interrupt.h"
#include "Progress.h"
#include "Records.h"
#include "SendImage.h"
#include "Session.h"
#include "Text.h"
#include "Wakeup.h"
#include "platform/HostName.h"

namespace cli {
namespace {

// The position in this table is the ink's number throughout: ParseInk returns it, RunSend counts
// through it and Separations files screens under it, so the order is also the order in which the
// separations are sent.
constexpr std::array<const char*, 4> kInkNames = {"Cyan", "Magenta", "Yellow", "Black"};
constexpr auto kStatusPollInterval = std::chrono::milliseconds(250);

// ---- The command line ---------------------------------------------------------------------

int ParseInk(const std::string& text) {
    std::string lower;
    for (const char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t k = 0; k < kInkNames.size(); ++k) {
        std::string name = kInkNames[k];
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        // Accepts the full name or its first letter in either case, so "Magenta" and "m" both give
        // 1; black answers to "b" as well as "k". A longer abbreviation such as "mag" matches
        // nothing and ends in the error below.
        if (lower == name || lower == name.substr(0, 1) || (k == 3 && lower == "k"))
            return static_cast<int>(k);
    }
    throw CLI::ValidationError("--screen",
                               "unknown colour " + text + " (cyan, magenta, yellow or black)");
}

double ParseNumber(const std::string& text, const std::string& what) {
    try {
        size_t used = 0;
        const double value = std::stod(text, &used);
        // std::stod stops at the first character it cannot use, so "15x" yields 15 with used at 2
        // of 3 characters and is refused here. It also reads "inf" and "nan", which isfinite keeps
        // out. Empty or out-of-range text makes it throw; the empty catch sends that to the same
        // error below.
        if (used == text.size() && std::isfinite(value))
            return value;
    } catch (const std::exception&) {
    }
    throw CLI::ValidationError("--screen", what + " is not a number: " + text);
}

// Splits at every colon and wants exactly four parts: cyan:Round:15:150 gives ink 0, system Round,
// angle 15 and ruling 150. A system name therefore cannot hold a colon, and a trailing colon adds
// an empty fifth part and is refused.
ScreenArg ParseScreen(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(text.substr(start, colon - start));
    parts.push_back(text.substr(start));
    if (parts.size() != 4)
        throw CLI::ValidationError("--screen", "expected COLOUR:SYSTEM:ANGLE:RULING, got " + text);
    ScreenArg screen;
    screen.ink = ParseInk(parts[0]);
    screen.system = parts[1];
    screen.angle = ParseNumber(parts[2], "the angle");
    screen.ruling = ParseNumber(parts[3], "the ruling");
    return screen;
}

std::pair<uint32_t, uint32_t> ParseSize(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    const auto number = [&](const std::string& part) -> uint32_t {
        // At most six digits and nothing else, so std::stoul can neither overflow nor accept a
        // sign or leading blanks; the range is then checked on the value, as 99999 passes this
        // test but not the next.
        if (part.empty() || part.size() > 6 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            throw CLI::ValidationError("--test-chart", "expected WIDTHxHEIGHT, got " + text);
        const unsigned long value = std::stoul(part);
        if (value == 0 || value > 65535)
            throw CLI::ValidationError("--test-chart", "width and height are 1 to 65535");
        return static_cast<uint32_t>(value);
    };
    // Tested before splitting, since npos + 1 wraps to 0 and the second half would be the whole
    // text. In 640x480x2 the second half is 480x2, which the digit test refuses.
    if (x == std::string::npos)
        throw CLI::ValidationError("--test-chart", "expected WIDTHxHEIGHT, got " + text);
    return {number(text.substr(0, x)), number(text.substr(x + 1))};
}

// The option's callback runs at parsing, after this function has returned, so `out` is held by
// reference and must still exist then, while the name is copied. `out` is left untouched when the
// option is not given.
void AddGuidOption(CLI::App& command, const std::string& name, std::optional<TAVRIN_GUID>& out,
                   const std::string& help) {
    command
        .add_option_function<std::string>(
            name,
            [&out, name](const std::string& text) {
                TAVRIN_GUID guid{};
                if (!ParseGuid(text, guid))
                    throw CLI::ValidationError(name, "not a GUID: " + text);
                out = guid;
            },
            help)
        ->type_name("GUID");
}

// ---- What the proofer offers ----------------------------------------------------------------

struct Target {
    bool halftone = false;
    TAVRIN_GUID media{};
    TAVRIN_GUID layout{};
    double resolution = 0;  // horizontal dots per inch of the media configuration (0: unknown)
};

bool SameGuid(const TAVRIN_GUID& a, const TAVRIN_GUID& b) {
    return GuidText(a) == GuidText(b);
}

// Asks the proofer for its capabilities once and settles what the request leaves open: media and
// layout come from the command line if given, else from the proofer's first media configuration
// and its default layout. The values are copied, so the record can be released on return.
Target ReadTarget(const SendArgs& args, int apiVersion) {
    ProoferCapabilities* raw = nullptr;
    {
        const CProgress progress(WaitingFor(args.proofer));
        LibraryCall([&] {
            Check(TAVRIN_GetProoferCapabilities(Utf16(args.proofer).c_str(), &raw), args.proofer);
        });
    }
    struct Release {
        void operator()(ProoferCapabilities* p) const { TAVRIN_ReleaseProoferCapabilities(p); }
    };
    const std::unique_ptr<ProoferCapabilities, Release> caps(raw);
    // Versions 3 to 10 read the v3 layout (send runs with 9 or 10 only).
    (void)apiVersion;
    const ProoferCapabilities3& c = caps->v3;
    Target target;
    target.halftone = Utf8(c.prooferType) == "HALFTONE";
    if (args.media) {
        target.media = *args.media;
    } else if (c.nMediaConfigurations > 0) {
        target.media = c.pMediaConfigurations[0].guid;
    } else {
        throw std::runtime_error(args.proofer + " offers no media configuration");
    }
    // A --media GUID the proofer does not list is still used as given, but finds no match here and
    // leaves the resolution at 0; Separations then gives its default screens a ruling of 0.
    for (uint32_t i = 0; i < c.nMediaConfigurations; ++i) {
        if (SameGuid(c.pMediaConfigurations[i].guid, target.media))
            target.resolution = c.pMediaConfigurations[i].resWidth;
    }
    target.layout = args.layout ? *args.layout : c.defaultLayout;
    return target;
}

// ---- The proof ------------------------------------------------------------------------------

// The request record of API protocol versions 9 and 10; its texts point into `texts`.
struct Request {
    // The record holds bare pointers into these strings, so a filled Request must not be copied or
    // moved: the new record would still point at the strings of the old one. FillRequest therefore
    // writes it in place through a reference.
    std::u16string proofer, dfeClass, dfeVersion, dfeName, proofName;
    ProofRequest9 record{};
};

// What the request says about the image.
struct ImageFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string name;  // the proof's name unless --name gives one
};

void FillRequest(Request& r, const SendArgs& args, const Target& target, const ImageFacts& image) {
    r.proofer = Utf16(args.proofer);
    r.dfeClass = u"tavrin";
    r.dfeVersion = u"1.0";
    r.dfeName = plat::LocalHostName();
    r.proofName = Utf16(args.name.empty() ? image.name : args.name);
    ProofRequest9& p = r.record;
    p.ProoferName = r.proofer.c_str();
    p.DFEClass = r.dfeClass.c_str();
    p.DFEVersion = r.dfeVersion.c_str();
    p.DFEName = r.dfeName.c_str();
    p.ProofName = r.proofName.c_str();
    p.ProofSettings.Copies = args.copies;
    p.ProofSettings.LayoutGuid = target.layout;
    p.ProofSettings.ScaleFactorWidth = 1.0;
    p.ProofSettings.ScaleFactorHeight = 1.0;
    p.ProofSettings.ImageWidthPixels = image.width;
    p.ProofSettings.ImageHeightPixels = image.height;
    p.ProofSettings.BitsPerSample = target.halftone ? 1 : 8;
    p.ProofSettings.Separations = target.halftone ? 4 : 0xFFFFFFFFu;
    p.ProofSettings.ResolutionWidth = -1.0;  // the media configuration's
    p.ProofSettings.ResolutionHeight = -1.0;
    p.ProofSettings.ResolutionUnits = TAVRIN_UNITS_INCHES;
    p.ProofSettings.CellOffsetUnits = TAVRIN_UNITS_INCHES;
    p.ColorSettings.Workflow = TAVRIN_WORKFLOW_CALIBRATED;
    p.ColorSettings.MediaConfigGuid = target.media;
    p.ImpositionSettings.Workstyle = TAVRIN_WORKSTYLE_NONE;
    p.ImpositionSettings.SheetCenterUnits = TAVRIN_UNITS_INCHES;
}

// The handle, aborted unless the proof was ended.
class CProof {
  public:
    CProof(const ProofRequest9& request, const std::string& proofer) {
        const CProgress progress("asking " + proofer + " to take the proof");
        LibraryCall([&] { Check(TAVRIN_CreateProofRequest(&request, &m_handle), proofer); });
    }
    ~CProof() {
        // Reached with a handle on an error or a stop signal before the proof was ended. The
        // result is dropped, as a destructor that runs while an exception unwinds must not throw
        // another.
        if (m_handle)
            TAVRIN_AbortProofRequest(m_handle);
    }
    CProof(const CProof&) = delete;
    CProof& operator=(const CProof&) = delete;

    TAVRIN_HPROOF get() const { return m_handle; }
    // The ending calls release the handle whatever they return.
    TAVRIN_HPROOF Release() { return std::exchange(m_handle, nullptr); }

  private:
    TAVRIN_HPROOF m_handle = nullptr;
};

// Rows and megabytes per second on standard error while the data goes out (a progress line,
// Progress.h: only on a terminal), redrawn at most ten times a second.
class CProgressBar {
  public:
    CProgressBar(const std::string& proofer, uint64_t totalRows)
        : m_proofer(proofer), m_total(totalRows), m_line(Text(0, 0, 0)) {}

    void Update(uint64_t rows, uint64_t bytes, double seconds) {
        // The last row is let through whatever the time, so that the bar ends full even when the
        // final band follows quickly on the one before.
        if (rows < m_total && Clock::now() - m_lastDraw < kRedraw)
            return;
        m_lastDraw = Clock::now();
        m_line.Update(Text(rows, bytes, seconds));
    }

  private:
    static constexpr auto kRedraw = std::chrono::milliseconds(100);

    std::string Text(uint64_t rows, uint64_t bytes, double seconds) const {
        constexpr uint64_t kWidth = 30;
        // Integer division rounds down: 64 of 256 rows is 1920 / 256, so 7 marks and 23 dots. An
        // image without rows shows a full bar. The caller must keep rows at or below the total, or
        // the count of dots wraps round.
        const uint64_t filled = m_total ? rows * kWidth / m_total : kWidth;
        return "sending to " + m_proofer + " [" + std::string(filled, '#') +
               std::string(kWidth - filled, '.') + "] " + std::to_string(rows) + "/" +
               std::to_string(m_total) + " rows, " +
               ShortNumber(seconds > 0 ? bytes / 1e6 / seconds : 0) + " MB/s";
    }

    // These two stay declared ahead of m_line: members are initialised in declaration order, and
    // m_line's first text is built from both.
    std::string m_proofer;
    uint64_t m_total;
    CProgress m_line;
    Clock::time_point m_lastDraw{};
};

struct Sent {
    uint64_t rows = 0;   // image rows handed over (every separation's)
    uint64_t bytes = 0;  // raster bytes handed over
    double seconds = 0;
    bool aborted = false;
};

// Sends the image's rows band by band: planar 8-bit CMYK, or the 1-bit rows of one ink.
class CSender {
  public:
    // Both buffers are sized once for a full band and reused from band to band and ink to ink: 128
    // rows of 1000 pixels take 128 * 4 * 1000 = 512000 bytes of CMYK. The casts come first so that
    // the product is worked out in size_t. The arguments and the image are kept by reference and
    // must outlive the sender.
    CSender(const SendArgs& args, CImageSource& image, bool halftone)
        : m_args(args),
          m_image(image),
          m_halftone(halftone),
          m_band(static_cast<size_t>(args.bandRows) * 4 * image.Width()),
          m_bits(halftone ? static_cast<size_t>(args.bandRows) * OneBitRowBytes(image.Width()) : 0),
          m_progress(std::make_unique<CProgressBar>(
              args.proofer, uint64_t{image.Height()} * (halftone ? 4 : 1))) {}

    // False when --abort-after was reached.
    bool SendPlane(TAVRIN_HPROOF proof, int ink) {
        // Walks the image once from the top in bands and sends each before reading the next. The
        // last band is shorter when the height is no multiple of bandRows: 300 rows at 128 go out
        // as 128, 128 and 44.
        const uint32_t width = m_image.Width();
        for (uint32_t y = 0; y < m_image.Height();) {
            uint32_t rows = std::min(m_args.bandRows, m_image.Height() - y);
            if (m_args.abortAfterRows) {
                // m_sent.rows counts over all separations, not just this plane. A band is cut to
                // land on the limit exactly: with a limit of 200 and bands of 128, the second band
                // has 72 rows and the next round returns false. A limit of 0 returns before the
                // first row.
                if (m_sent.rows >= *m_args.abortAfterRows)
                    return false;
                rows = static_cast<uint32_t>(
                    std::min<uint64_t>(rows, *m_args.abortAfterRows - m_sent.rows));
            }
            // Reads all four inks even when one is wanted, so a complete halftone proof goes
            // through the image four times, once for each ink.
            m_image.ReadRows(y, rows, m_band.data());
            ImageData data{};
            data.nWidth = width;
            data.nRows = rows;
            if (m_halftone) {
                DitherPlane(m_band.data(), width, rows, y, static_cast<uint32_t>(ink),
                            m_bits.data());
                data.pData = m_bits.data();
                data.nRowStride = OneBitRowBytes(width);
                data.nPlaneStride = OneBitRowBytes(width);
            } else {
                data.pData = m_band.data();
                // The four inks of a row lie one after another: at a width of 1000 the magenta of
                // the first row starts at byte 1000 and the next row's cyan at byte 4000.
                data.nRowStride = 4 * width;
                data.nPlaneStride = width;
            }
            const auto start = Clock::now();
            LibraryCall([&] { Check(TAVRIN_SendImageData(proof, &data), m_args.proofer); });
            // Counts the library's time only; reading and dithering are left out, so the rate
            // shown is that of sending.
            m_sent.seconds += std::chrono::duration<double>(Clock::now() - start).count();
            m_sent.rows += rows;
            m_sent.bytes += uint64_t{rows} * data.nRowStride;
            y += rows;
            m_progress->Update(m_sent.rows, m_sent.bytes, m_sent.seconds);
        }
        // The loop above can end exactly on the limit at the foot of a plane. With four planes of
        // 100 rows, a limit of 100 gives false here and no further separation is started, while a
        // limit of 400 gives true: every row went out, and the proof is ended as usual.
        return !(m_args.abortAfterRows && m_sent.rows >= *m_args.abortAfterRows &&
                 m_sent.rows < TotalRows());
    }

    void Done() { m_progress.reset(); }
    Sent& Totals() { return m_sent; }
    uint64_t TotalRows() const { return uint64_t{m_image.Height()} * (m_halftone ? 4 : 1); }

  private:
    const SendArgs& m_args;
    CImageSource& m_image;
    bool m_halftone;
    std::vector<uint8_t> m_band;
    std::vector<uint8_t> m_bits;
    std::unique_ptr<CProgressBar> m_progress;
    Sent m_sent;
};

// The screens of the four inks for the end of a halftone proof: those given on the command
// line, else the dither's own (an 8 x 8 cell at the media's resolution).
struct Separations {
    std::vector<std::u16string> texts;  // owns every text the records point to
    std::array<std::vector<ScreenInfo10>, 4> screens10;
    std::array<std::vector<ScreenInfo9>, 4> screens9;
    std::array<SeparationInfo10, 4> records10{};
    std::array<SeparationInfo9, 4> records9{};

    Separations(const std::vector<ScreenArg>& given, double resolution) {
        texts.reserve(8 + 2 * given.size());
        std::vector<ScreenArg> all = given;
        if (all.empty()) {
            // One screen for each ink, at angle 0 and with the ruling of an 8-pixel cell: 2400
            // dots per inch give 300, an unknown resolution gives 0.
            for (int k = 0; k < 4; ++k)
                all.push_back({k, "Ordered dither 8x8", 0.0, resolution > 0 ? resolution / 8 : 0});
        }
        for (const ScreenArg& s : all) {
            const char16_t* system = Keep(Utf16(s.system));
            // Screens are sorted by ink here, so the order on the command line matters only among
            // those of one ink. Both record versions are filled side by side, and EndProof picks
            // the one to hand over.
            screens10[static_cast<size_t>(s.ink)].push_back(
                ScreenInfo10{system, s.angle, s.ruling, Keep(u""), false});
            screens9[static_cast<size_t>(s.ink)].push_back(ScreenInfo9{system, s.angle, s.ruling});
        }
        for (size_t k = 0; k < 4; ++k) {
            const char16_t* name = Keep(Utf16(kInkNames[k]));
            // data() is read only once all screens are in, because a later push_back could move
            // the list. An ink that was given no screen keeps an entry with a count of 0.
            records10[k] = {name, static_cast<uint32_t>(screens10[k].size()), screens10[k].data()};
            records9[k] = {name, static_cast<uint32_t>(screens9[k].size()), screens9[k].data()};
        }
    }
    const char16_t* Keep(std::u16string text) {
        texts.push_back(std::move(text));
        return texts.back().c_str();
    }
};

// Ends a proof whose data all went out; a halftone one with the separation information of its
// first `inks` inks.
void EndProof(CProof& proof, const SendArgs& args, const Target& target, int apiVersion,
              uint32_t inks) {
    const CProgress progress("ending the proof at " + args.proofer);
    if (!target.halftone) {
        // Release empties the CProof before the call runs, so its destructor does not abort a
        // handle the library has already let go, even when Check throws.
        LibraryCall([&] { Check(TAVRIN_EndProofRequest(proof.Release()), args.proofer); });
        return;
    }
    Separations separations(args.screens, target.resolution);
    // The call takes an untyped pointer, so the compiler cannot check this choice; it has to
    // follow the session's version. RunSend refuses versions below 9, which leaves the version 10
    // layout for the rest.
    const void* records = apiVersion == 9 ? static_cast<const void*>(separations.records9.data())
                                          : static_cast<const void*>(separations.records10.data());
    // A refused call leaves the handle to the destructor's abort (which finds nothing when
    // the call had taken the proof and failed at its end).
    LibraryCall(
        [&] { Check(TAVRIN_CorvaneEndProofRequest(proof.get(), inks, records), args.proofer); });
    (void)proof.Release();
}

// ---- Waiting for the print ------------------------------------------------------------------

struct StatusLine {
    ProofStatus status = TAVRIN_PROOF_STATUS_NOT_FOUND;
    uint32_t percent = 0;
};

// Polls the proof's status and reports every new state until "printed"; throws when the time
// is up or the proofer forgets the proof.
std::vector<StatusLine> WaitUntilPrinted(const SendArgs& args, const TAVRIN_GUID& guid,
                                         bool printLines) {
    const double limit = *args.waitSeconds;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limit));
    const std::u16string proofer = Utf16(args.proofer);
    std::vector<StatusLine> seen;
    for (;;) {
        StatusLine now;
        LibraryCall([&] {
            Check(TAVRIN_GetProofStatus(proofer.c_str(), guid, &now.status, &now.percent),
                  args.proofer);
        });
        const bool known = now.status != TAVRIN_PROOF_STATUS_NOT_FOUND;
        // Not found counts as lost only after some state was seen. Before that it may just mean no
        // report has come yet, and the loop goes on until the deadline.
        if (!seen.empty() && !known)
            throw std::runtime_error("the proofer no longer knows proof " + GuidText(guid) +
                                     " (it was " + ProofStatusName(seen.back().status) + ")");
        // Repeated polls of one state make a single entry: printing at 10%, then at 60%, prints
        // one line with 10% and leaves 60 in the entry for the error text and the JSON.
        if (known && (seen.empty() || seen.back().status != now.status)) {
            seen.push_back(now);
            if (printLines) {
                std::cout << ProofStatusName(now.status) << ' ' << now.percent << "%\n"
                          << std::flush;
            }
        } else if (known) {
            seen.back().percent = now.percent;
        }
        if (now.status == TAVRIN_PROOF_STATUS_PRINTED)
            return seen;
        // Looked at after the poll, so a wait of 0 seconds still asks once, and a proof found
        // printed at the last poll succeeds.
        if (Clock::now() >= deadline) {
            const std::string last = seen.empty() ? std::string("not found")
                                                  : ProofStatusName(seen.back().status) + " " +
                                                        std::to_string(seen.back().percent) + "%";
            // Proofers of the older protocol (and remote ones) never say how a proof is
            // doing: their status is "not found" from the start.
            const std::string hint =
                seen.empty() ? "; protocol-16 and remote proofers do not report proof states" : "";
            throw std::runtime_error("proof " + GuidText(guid) + " not printed after " +
                                     ShortNumber(limit) + " s (last state: " + last + hint + ")");
        }
        // Ctrl-C wakes the pause (Interrupt.h).
        const CWakeup wakeup;
        CInterrupt::SetWakeup(&wakeup);
        (void)wakeup.WaitUntil(Clock::now() + kStatusPollInterval);
        // Taken back before the wake-up is destroyed at the end of this round, and before the
        // check that may throw, because the signal thread holds only its address.
        CInterrupt::SetWakeup(nullptr);
        CInterrupt::ThrowIfRequested();
    }
}

}  // namespace

// Binds the options to `args` by reference, so args has to outlive the parsing. The rules that
// need no proofer, such as ranges, file checks and exclusions, sit here; what depends on the
// proofer's type is tested in RunSend and RunSendFiles.
CLI::App* AddSendCommand(CLI::App& app, SendArgs& args) {
    auto* send = app.add_subcommand(
        "send", "send a proof: an 8-bit CMYK TIFF file, a test chart, or image files (remote)");
    send->add_option("proofer", args.proofer, "proofer name")->required();
    auto* image = send->add_option("image", args.image, "8-bit CMYK TIFF file (strips)")
                      ->check(CLI::ExistingFile.description(""))
                      ->type_name("IMAGE.tif");
    auto* chart = send->add_option_function<std::string>(
                          "--test-chart",
                          [&args](const std::string& text) { args.testChart = ParseSize(text); },
                          "send a generated test chart of that size instead of a file")
                      ->type_name("WxH");
    image->excludes(chart);
    auto* files =
        send->add_option("--file", args.files,
                         "send this image file whole, as it is, to a remote proofer (repeatable: "
                         "the files in order; a halftone proofer takes one per ink)")
            ->check(CLI::ExistingFile.description(""))
            ->allow_extra_args(false)  // one value per --file
            ->type_name("IMAGE");
    files->excludes(image)->excludes(chart);
    auto* band = send->add_option("--band", args.bandRows,
                                  "rows per band handed to the library (default 128)")
                     ->check(CLI::Range(1u, 65536u).description(""))
                     ->type_name("ROWS");
    files->excludes(band);
    AddGuidOption(*send, "--media", args.media,
                  "media configuration (default: the proofer's first one)");
    AddGuidOption(*send, "--layout", args.layout, "layout (default: the proofer's default layout)");
    send->add_option("--copies", args.copies, "number of copies (default 1)")
        ->check(CLI::Range(1u, 9999u).description(""))
        ->type_name("N");
    send->add_option("--name", args.name, "name of the proof (default: the file's name)")
        ->type_name("TEXT");
    send->add_option_function<std::vector<std::string>>(
            "--screen",
            [&args](const std::vector<std::string>& texts) {
                for (const std::string& text : texts)
                    args.screens.push_back(ParseScreen(text));
            },
            "a screen of a halftone separation, e.g. cyan:Round:15:150 (repeatable; default: "
            "the ordered dither the tool uses)")
        ->allow_extra_args(false)  // one value per --screen
        ->type_name("COLOUR:SYSTEM:ANGLE:RULING");
    auto* wait =
        send->add_option_function<std::string>(
                "--wait",
                [&args](const std::string& text) {
                    args.waitSeconds = kDefaultSendWaitSeconds;
                    if (text.empty())
                        return;
                    try {
                        size_t used = 0;
                        const double value = std::stod(text, &used);
                        // Refuses "10s", negative values and "inf", which could not be turned into
                        // a deadline; 0 is allowed and means a single poll.
                        if (used == text.size() && value >= 0 && std::isfinite(value)) {
                            args.waitSeconds = value;
                            return;
                        }
                    } catch (const std::exception&) {
                    }
                    throw CLI::ValidationError("--wait", "not a number of seconds: " + text);
                },
                "then print each new state of the proof until it is printed (at most SECONDS, "
                "default 120)")
            ->expected(0, 1)
            ->type_name("[SECONDS]");
    // Kept as an optional, so that 0 (abort before the first row) differs from no limit at all.
    auto* abortAfter =
        send->add_option_function<uint32_t>(
                "--abort-after", [&args](uint32_t rows) { args.abortAfterRows = rows; },
                "abort the proof once this many rows were sent")
            ->type_name("ROWS");
    // A remote proofer cannot be asked for a proof's state, and files go whole.
    files->excludes(wait)->excludes(abortAfter);
    send->add_flag("--json", args.json, "one JSON object with the proof and the figures");
    send->footer(
        "Prints the proof's GUID. Halftone proofers get four 1-bit separations (cyan, "
        "magenta, yellow, black) made with an ordered dither. Remote proofers take whole image "
        "files (--file, each returning once the controller took it). A progress bar (rows, MB/s) "
        "is "
        "drawn on standard error when it is a terminal. send speaks API protocol version 9 or "
        "10.");
    return send;
}

namespace {

// A remote proofer's proof: each file whole (TAVRIN_SendImageFile), in the order given; a
// halftone proofer takes one file per separation.
int RunSendFiles(const GlobalOptions& options, const SendArgs& args) {
    // The session is made first and the CProof later, so on the way out an open proof is aborted
    // before the session shuts the library down.
    const CSession session(options.session);
    const Target target = ReadTarget(args, session.ApiVersion());
    // Tested before the request is created, so a refused command line leaves no proof behind at
    // the proofer. Fewer than four files are accepted.
    if (target.halftone && args.files.size() > 4)
        throw CUsageError("a halftone proofer takes one file per ink, at most 4");
    if (!target.halftone && !args.screens.empty())
        throw CUsageError("--screen is for halftone proofers; " + args.proofer + " is not one");
    // The request describes the first file when it is a TIFF.
    const auto size = TiffImageSize(args.files.front());
    Request request;
    FillRequest(request, args, target,
                {size ? size->first : 0, size ? size->second : 0,
                 std::filesystem::path(args.files.front()).filename().string()});

    CProof proof(request.record, args.proofer);
    TAVRIN_GUID guid{};
    Check(TAVRIN_GetProofGUID(proof.get(), &guid), args.proofer);
    if (!args.json)
        std::cout << GuidText(guid) << '\n' << std::flush;

    Json files = Json::array();
    uint64_t bytes = 0;
    const auto start = Clock::now();
    for (size_t i = 0; i < args.files.size(); ++i) {
        const std::string& path = args.files[i];
        // Each file fills one separation, so the first file stands for cyan, the second for
        // magenta and so on in the order of kInkNames.
        if (target.halftone)
            LibraryCall([&] { Check(TAVRIN_StartSeparation(proof.get()), args.proofer); });
        std::error_code error;
        // The size is used for the figures only, so a failure is noted in `error` instead of
        // thrown, and the file counts as 0 bytes below.
        const uintmax_t fileBytes = std::filesystem::file_size(path, error);
        {
            const CProgress progress("sending " + path + " to " + args.proofer + " (" +
                                     std::to_string(i + 1) + "/" +
                                     std::to_string(args.files.size()) + ")");
            LibraryCall([&] {
                Check(TAVRIN_SendImageFile(proof.get(), Utf16(path).c_str()), args.proofer);
            });
        }
        const uint64_t sentBytes = error ? 0 : static_cast<uint64_t>(fileBytes);
        bytes += sentBytes;
        files.push_back({{"file", path}, {"bytes", sentBytes}});
    }
    EndProof(proof, args, target, session.ApiVersion(), static_cast<uint32_t>(args.files.size()));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (args.json) {
        std::cout << JsonText(Json{{"proofer", args.proofer},
                                   {"proof", GuidText(guid)},
                                   {"name", Utf8(request.record.ProofName)},
                                   {"halftone", target.halftone},
                                   {"files", files},
                                   {"bytes", bytes},
                                   {"seconds", seconds},
                                   {"mbPerSecond", seconds > 0 ? bytes / 1e6 / seconds : 0.0},
                                   {"aborted", false}});
    }
    return kExitSuccess;
}

}  // namespace

// Sends a proof from start to end: checks that need no proofer, the image, the session, the
// proofer's media and layout, the request, the data, and then the ending or the abort. The image
// is opened before the session, so an unreadable file is reported without a session being started.
int RunSend(const GlobalOptions& options, const SendArgs& args) {
    if (options.session.apiVersion < 9)
        throw CUsageError("send speaks API protocol version 9 or 10 (--api-version)");
    if (!args.files.empty())
        return RunSendFiles(options, args);
    if (args.image.empty() && !args.testChart)
        throw CUsageError("send needs an image file or --test-chart WxH");
    const std::unique_ptr<CImageSource> image =
        args.testChart ? MakeTestChart(args.testChart->first, args.testChart->second)
                       : OpenTiffImage(args.image);

    const CSession session(options.session);
    const Target target = ReadTarget(args, session.ApiVersion());
    if (!target.halftone && !args.screens.empty())
        throw CUsageError("--screen is for halftone proofers; " + args.proofer + " is not one");
    Request request;
    FillRequest(request, args, target, {image->Width(), image->Height(), image->Name()});

    CProof proof(request.record, args.proofer);
    TAVRIN_GUID guid{};
    Check(TAVRIN_GetProofGUID(proof.get(), &guid), args.proofer);
    if (!args.json)
        std::cout << GuidText(guid) << '\n' << std::flush;

    CSender sender(args, *image, target.halftone);
    bool complete = true;
    // A proofer that is not halftone gets one pass, with all inks in the same bands and `ink`
    // unused. An abort in one separation ends the loop before the next is started.
    for (int ink = 0; complete && ink < (target.halftone ? 4 : 1); ++ink) {
        if (target.halftone)
            LibraryCall([&] { Check(TAVRIN_StartSeparation(proof.get()), args.proofer); });
        complete = sender.SendPlane(proof.get(), ink);
    }
    sender.Done();
    Sent& sent = sender.Totals();
    const auto endStart = Clock::now();
    if (!complete) {
        // Aborted through an explicit call rather than the destructor, so a failure is reported
        // and its time is counted.
        LibraryCall([&] { Check(TAVRIN_AbortProofRequest(proof.Release()), args.proofer); });
        sent.aborted = true;
    } else {
        EndProof(proof, args, target, session.ApiVersion(), 4);
    }
    sent.seconds += std::chrono::duration<double>(Clock::now() - endStart).count();

    std::vector<StatusLine> states;
    if (sent.aborted) {
        if (!args.json)
            std::cout << "aborted after " << sent.rows << " rows\n";
    } else if (args.waitSeconds) {
        states = WaitUntilPrinted(args, guid, !args.json);
    }
    if (args.json) {
        Json states_json = Json::array();
        for (const StatusLine& s : states) {
            states_json.push_back({{"status", ProofStatusName(s.status)},
                                   {"statusCode", s.status},
                                   {"percent", s.percent}});
        }
        Json out{{"proofer", args.proofer},
                 {"proof", GuidText(guid)},
                 {"name", Utf8(request.record.ProofName)},
                 {"halftone", target.halftone},
                 {"width", image->Width()},
                 {"height", image->Height()},
                 {"rows", sent.rows},
                 {"bytes", sent.bytes},
                 {"seconds", sent.seconds},
                 {"mbPerSecond", sent.seconds > 0 ? sent.bytes / 1e6 / sent.seconds : 0.0},
                 {"aborted", sent.aborted}};
        // The key is left out when nothing was waited for. When present it is not empty and ends
        // with "printed", the one state on which the wait returns.
        if (args.waitSeconds && !sent.aborted)
            out["states"] = states_json;
        std::cout << JsonText(out);
    }
    return kExitSuccess;
}

}  // namespace cli
