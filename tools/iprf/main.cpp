// tavrin-iprf: shows what an IPRF raster file holds, and writes its raster data as TIFF or a
// small PNG preview (see --help).
#include <CLI/CLI.hpp>
#include <iostream>

#include "Commands.h"
#include "IprfFile.h"

namespace {

constexpr const char* kFooter = R"(
Every command reads the whole file with a strict decoder: a file that departs from the
IPRF format in any field, mark, length or code is refused with the byte offset and what
was expected there.

decode writes CMYK 8-bit data as one separated (CMYK) page of 8-bit samples, a separation
of 8-bit data as one page of ink values (0 = no ink), and 1-bit data as one 1-bit page per
plane (1 = ink, first pixel in the high bit), named C, M, Y, K or S. Files of other depths
are shown by info only.

Exit status: 0 success; 1 the file cannot be read or written or is not a valid IPRF file
(the reason is printed); 2 usage error.)";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("tavrin-iprf: what an IPRF raster file holds");
    app.require_subcommand(1);

    std::string input;
    std::string output;
    // Stays at 512 unless --size is given; info and decode never read it.
    unsigned size = 512;

    auto* info = app.add_subcommand(
        "info", "geometry, resolution, depth, planes, compression, rows and sizes");
    // All three subcommands bind their file to the same variable, which works because
    // require_subcommand(1) lets exactly one of them be parsed.
    info->add_option("file", input, "the IPRF file")->required();

    auto* decode = app.add_subcommand("decode", "the raster data as a TIFF file");
    decode->add_option("file", input, "the IPRF file")->required();
    decode->add_option("-o,--output", output, "the TIFF file to write")->required();

    auto* preview = app.add_subcommand("preview", "a small composite preview as a PNG file");
    preview->add_option("file", input, "the IPRF file")->required();
    preview->add_option("-o,--output", output, "the PNG file to write")->required();
    // A size outside 1 to 65535, such as 0, fails at parse time and so counts as a usage error,
    // before any command runs. The emptied description keeps the range out of the help text, which
    // shows PIXELS instead.
    preview->add_option("--size", size, "the preview's longer side at most (default 512)")
        ->check(CLI::Range(1u, 65535u).description(""))
        ->type_name("PIXELS");

    app.footer(kFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help by throwing, with exit code 0, so this path can mean success.
        // app.exit prints the help or the error, and its various nonzero codes are folded into the
        // one usage status.
        return app.exit(e) == 0 ? iprf_tool::kExitSuccess : iprf_tool::kExitUsage;
    }

    try {
        if (*info)
            return iprf_tool::RunInfo(input);
        if (*decode)
            return iprf_tool::RunDecode(input, output);
        // Needs no test of its own: one subcommand must have been parsed, and info and decode are
        // handled above.
        return iprf_tool::RunPreview(input, output, size);
    } catch (const std::exception& e) {
        std::cerr << "tavrin-iprf: " << e.what() << '\n';
        return iprf_tool::kExitFailure;
    }
}
