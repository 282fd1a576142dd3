// TIFF geometry reading: the input is the file. It is opened for reading as any TIFF, as a
// stripped one and as an 8-bit contiguous CMYK one. An open either fails (with a COM error,
// leaving the object closed) or gives a geometry the callers can rely on: a positive size,
// whole-number resolutions, and row and strip sizes that are positive, fit in 32 bits and
// agree with each other. The three readings of one file agree.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "raster/TiffWrapper.h"

namespace {

const std::u16string& InputPath() {
    static const std::u16string path =
        plat::Utf8ToUtf16(tavrin_fuzz::DataDirectory() + "/input.tif");
    return path;
}

bool Open(CTiffWrapper& tiff) {
    try {
        tiff.Open(InputPath(), "r");
    } catch (const plat::CComError& e) {
        FUZZ_CHECK(plat::Failed(e.Error()));
        FUZZ_CHECK(!tiff.IsOpen());
        FUZZ_CHECK(tiff.GetImageWidth() == 0 && tiff.GetImageHeight() == 0);
        return false;
    }
    FUZZ_CHECK(tiff.IsOpen());
    FUZZ_CHECK(tiff.GetImageWidth() > 0 && tiff.GetImageHeight() > 0);
    return true;
}

bool SameGeometry(const CTiffWrapper& a, const CTiffWrapper& b) {
    return a.GetImageWidth() == b.GetImageWidth() && a.GetImageHeight() == b.GetImageHeight() &&
           a.GetXResolution() == b.GetXResolution() && a.GetYResolution() == b.GetYResolution();
}

void CheckStrips(const CTiffStripped& tiff) {
    const uint32_t row = tiff.GetBytesPerRow();
    const uint32_t strip = tiff.GetBytesPerStrip();
    FUZZ_CHECK(tiff.GetRowsPerStrip() > 0);
    FUZZ_CHECK(row > 0 && strip >= row && strip % row == 0);
    const uint64_t rows = strip / row;
    FUZZ_CHECK(rows == std::min(tiff.GetRowsPerStrip(), tiff.GetImageHeight()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(plat::Utf16ToUtf8(InputPath()), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }

    CTiffWrapper any;
    const bool anyOpen = Open(any);

    CTiffStripped stripped;
    const bool strippedOpen = Open(stripped);
    // A stripped reading asks more of the file than a plain one.
    FUZZ_CHECK(!strippedOpen || anyOpen);
    if (strippedOpen) {
        FUZZ_CHECK(SameGeometry(any, stripped));
        CheckStrips(stripped);
    }

    CTiffStrippedContoneCMYK cmyk;
    const bool cmykOpen = Open(cmyk);
    FUZZ_CHECK(!cmykOpen || strippedOpen);
    if (cmykOpen) {
        FUZZ_CHECK(SameGeometry(stripped, cmyk));
        CheckStrips(cmyk);
        FUZZ_CHECK(cmyk.GetBytesPerRow() == stripped.GetBytesPerRow());
        FUZZ_CHECK(cmyk.GetBytesPerRow() == 4 * static_cast<uint64_t>(cmyk.GetImageWidth()));
    }

    // Closing twice is harmless; a closed object has no geometry.
    stripped.Close();
    stripped.Close();
    FUZZ_CHECK(!stripped.IsOpen() && stripped.GetBytesPerStrip() == 0);
    return 0;
}
