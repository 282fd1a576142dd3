// tavrin send: one proof from an 8-bit CMYK TIFF file (or a test chart) to a proofer, or of
// whole image files to a remote proofer, through the library's public proof calls, and
// optionally its progress at the proofer until it is printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"

namespace cli {

// One screen of a halftone separation: --screen COLOUR:SYSTEM:ANGLE:RULING.
struct ScreenArg {
    int ink = 0;  // 0 cyan, 1 magenta, 2 yellow, 3 black
    std::string system;
    double angle = 0;
    double ruling = 0;
};

struct SendArgs {
    std::string proofer;
    std::string image;               // empty: the test chart
    std::vector<std::string> files;  // --file: whole image files (remote proofers)
    std::optional<std::pair<uint32_t, uint32_t>> testChart;
    uint32_t bandRows = 128;
    std::optional<TAVRIN_GUID> media;   // default: the proofer's first media configuration
    std::optional<TAVRIN_GUID> layout;  // default: the proofer's default layout
    uint32_t copies = 1;
    std::string name;  // default: the file's name or "Test chart WxH"
    std::vector<ScreenArg> screens;
    std::optional<double> waitSeconds;       // --wait: poll the status until "printed"
    std::optional<uint32_t> abortAfterRows;  // abort once this many rows were sent
    bool json = false;
};

// Without a number, --wait waits this long.
inline constexpr double kDefaultSendWaitSeconds = 120;

// Adds the "send" command and its options to the tool.
CLI::App* AddSendCommand(CLI::App& app, SendArgs& args);

int RunSend(const GlobalOptions& options, const SendArgs& args);

}  // namespace cli
