/*
 * Turns each protocol-16 proofer of a configuration into two files in a directory and skips the
 * other proofers. WriteComponentFiles generates the contents, FileStem makes the names, and
 * WriteFile writes and reports; a failure throws and leaves earlier files in place.
 */
#include "ComponentFiles.h"

#include <fstream>
#include <stdexcept>

namespace sim {
namespace {

std::string FileStem(const std::string& controller, const std::string& proofer) {
    std::string stem = controller + "_" + proofer;
    // Slashes and spaces become underscores, so a name cannot add a directory level: "Sim Lab 16"
    // gives "Sim_Lab_16". Each byte of a non-ASCII character becomes one underscore.
    for (char& c : stem) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!plain)
            c = '_';
    }
    return stem;
}

void WriteFile(const std::string& path, const std::string& bytes, std::ostream& report) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, and flushing first brings out
    // errors, such as a full disk, that buffering would hide.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    report << path << " (" << bytes.size() << " bytes)\n";
}

}  // namespace

void WriteComponentFiles(const SimConfig& config, const std::string& dir, std::ostream& report) {
    for (const ControllerConfig& controller : config.controllers) {
        for (const ProoferConfig& proofer : controller.proofers) {
            if (proofer.protocol != 16)
                continue;
            const std::string stem = dir + "/" + FileStem(controller.name, proofer.name);
            plat::XmlDocument tiles = plat::XmlDocument::Create(u"ScreenTiles");
            WriteScreenTiles(proofer.screenTiles, tiles.Root());
            WriteFile(stem + ".screentiles.xml", tiles.Serialize(), report);
            const std::vector<uint8_t> link = GenerateDeviceLink(proofer.colorTable);
            WriteFile(stem + ".colortable.icc", std::string(link.begin(), link.end()), report);
        }
    }
}

}  // namespace sim
