/*
 * Reads and writes TIFF files by running libtiff over a CNonCachedFile, and turns failures into a
 * log record followed by a COM error. Open creates the file object, hands it to libtiff as the
 * client handle and, when reading, checks the compression and caches the image geometry. The
 * wrapper owns both the file and the TIFF handle, and libtiff reaches the file through the client
 * procedures, so the file has to outlive the handle. A writer calls Open, SetImageGeometry, then
 * SetRowsPerStrip for stripped images, before it transfers data. The stripped and CMYK classes
 * extend GetImageGeometry: each runs its base version first and then adds its own checks.
 */
#include "raster/TiffWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "platform/Errors.h"
#include "platform/FileAccess.h"
#include "platform/Text.h"
#include "support/DBUG_Functions.h"

namespace {

constexpr uint32_t kStagingBufferSize = 262144;
// libtiff's messages are cut to this many characters.
constexpr size_t kMaxMessageLength = 780;

// The ceiling for whatever has to fit 32 bits here: byte counts of file calls, tile indexes,
// resolutions and strip sizes.
constexpr uint64_t kMaxUInt32 = std::numeric_limits<uint32_t>::max();

// "Cyan", "Magenta", "Yellow", "Black", each ended by a NUL.
constexpr char kInkNames[] = "Cyan\0Magenta\0Yellow\0Black";
// sizeof counts the literal's own closing NUL too, so Black is terminated like the others: 5 + 8 +
// 7 + 6 = 26.
constexpr uint16_t kInkNamesLength = sizeof(kInkNames);
static_assert(kInkNamesLength == 26);

// vsnprintf cuts a longer message to fit and still terminates it; a negative result means the
// format failed, and the text is then empty.
std::string FormatMessage(const char* format, va_list args) {
    char text[kMaxMessageLength + 1];
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    return n < 0 ? std::string() : std::string(text);
}

// The handlers each open file gets. They return 1 ("handled"), so libtiff calls none of the
// process-wide handlers for the library's own files.
__attribute__((format(printf, 4, 0))) int TiffErrorHandler(TIFF*, void*, const char* module,
                                                           const char* format, va_list args) {
    // Formatting builds strings and can throw, so it sits inside the try together with the record.
    try {
        DBUG_RECORD(DBUG_LEVEL_ERROR, module ? module : "", u" ", FormatMessage(format, args));
    } catch (...) {
        // Nothing may unwind through libtiff.
    }
    return 1;
}

__attribute__((format(printf, 4, 0))) int TiffWarningHandler(TIFF*, void*, const char* module,
                                                             const char* format, va_list args) {
    try {
        DBUG_RECORD(DBUG_LEVEL_WARNING, module ? module : "", u" ", FormatMessage(format, args));
    } catch (...) {
        // Nothing may unwind through libtiff.
    }
    return 1;
}

// Client procedures: the handle is the CNonCachedFile.
CNonCachedFile& FileOf(thandle_t handle) {
    return *static_cast<CNonCachedFile*>(handle);
}

// CNonCachedFile takes 32-bit counts while libtiff may ask for more. A larger request is cut to
// 4294967295 bytes, and the caller then returns the smaller number actually moved.
tmsize_t ClampedCount(tmsize_t size) {
    return std::min<tmsize_t>(size, static_cast<tmsize_t>(kMaxUInt32));
}

// A negative size is refused before the cast, which would otherwise turn it into a huge unsigned
// count. A failed read returns 0 bytes, which libtiff sees as a short read.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    uint32_t read = 0;
    if (size < 0 || !FileOf(handle).Read(buffer, static_cast<uint32_t>(ClampedCount(size)), &read))
        return 0;
    return read;
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    uint32_t written = 0;
    if (size < 0 ||
        !FileOf(handle).Write(buffer, static_cast<uint32_t>(ClampedCount(size)), &written))
        return 0;
    return written;
}

// An origin other than SEEK_CUR or SEEK_END counts from the start of the file. toff_t is unsigned,
// so the cast to a signed offset is what lets a backward relative move through.
toff_t SeekProc(thandle_t handle, toff_t offset, int origin) {
    const uint32_t from = origin == SEEK_CUR   ? plat::FILE_CURRENT
                          : origin == SEEK_END ? plat::FILE_END
                                               : plat::FILE_BEGIN;
    return FileOf(handle).Seek(static_cast<int64_t>(offset), from);
}

// Closes the file but does not delete the object: m_pFile still owns it and releases it later.
int CloseProc(thandle_t handle) {
    FileOf(handle).Close();
    return 1;
}

toff_t SizeProc(thandle_t handle) {
    return FileOf(handle).GetFileSize();
}

// Returning 0 tells libtiff that the file cannot be mapped, so it does its input through ReadProc.
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Releases the options on every way out of Open, including the raises; libtiff needs them only
// during the open call.
struct CTiffOptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The index of the tile in column x and row y of a tiled image; false when there is none.
bool TileIndexOf(TIFF* tiff, uint32_t tileX, uint32_t tileY, uint32_t* out_pIndex) {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    if (!TIFFIsTiled(tiff) || TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength) != 1 || tileWidth == 0 ||
        tileLength == 0)
        return false;
    // Rounds up so that a partly filled last tile counts: width 1000 with 256-wide tiles gives
    // (1000 + 255) / 256 = 4 columns. The sum is taken in 64 bits because width plus tile width
    // can pass 32.
    const uint64_t across = (static_cast<uint64_t>(width) + tileWidth - 1) / tileWidth;
    const uint64_t down = (static_cast<uint64_t>(height) + tileLength - 1) / tileLength;
    // Both coordinates are checked separately, because a column that is too large would otherwise
    // name a tile of a later row. Tiles are numbered row by row: with 4 columns, column 1 of row 2
    // is 2 * 4 + 1 = 9.
    if (tileX >= across || tileY >= down || tileY * across + tileX > kMaxUInt32)
        return false;
    *out_pIndex = static_cast<uint32_t>(tileY * across + tileX);
    return true;
}

// Writes or reads the tile in column x and row y; -1 when there is none.
using TileTransfer = tmsize_t (*)(TIFF*, uint32_t, void*, tmsize_t);
// The transfer function is a parameter so that reading and writing share the index calculation.
// The -1 for a tile outside the image goes on to CheckTransferred, which raises it as a count
// mismatch.
tmsize_t TransferTileAt(TIFF* tiff, TileTransfer transfer, uint32_t tileX, uint32_t tileY,
                        void* buffer, uint32_t count) {
    uint32_t index = 0;
    return TileIndexOf(tiff, tileX, tileY, &index) ? transfer(tiff, index, buffer, count) : -1;
}

// Decides between the two branches of Open: a w in either case creates the file, and any other
// mode opens an existing one for reading.
bool IsWriteMode(std::string_view mode) {
    return mode.find_first_of("wW") != std::string_view::npos;
}

}  // namespace

// An Error record "<path><parts...>" and the COM error, both located at the calling function.
#define TIFF_RAISE(hr, ...)                                    \
    do {                                                       \
        DBUG_RECORD(DBUG_LEVEL_ERROR, GetPath(), __VA_ARGS__); \
        DBUG_ISSUE_COM_ERROR(hr);                              \
    } while (0)

// ---- CTiffWrapper ----------------------------------------------------------------------

CTiffWrapper::~CTiffWrapper() {
    // The qualified name makes this run the base Close whatever a derived class defines. A derived
    // destructor may have closed already, which does no harm because resetting empty pointers does
    // nothing.
    CTiffWrapper::Close();
}

// The record is the path, then what, then the tag's name with nothing put between them, so what
// has to bring its own separators.
void CTiffWrapper::RaiseTagError(std::u16string_view what, uint32_t tag) {
    TIFF_RAISE(plat::E_FAIL, what, GetTagName(tag));
}

// Raises instead of returning null, so the methods that pass the result straight to libtiff need
// no test of their own.
TIFF* CTiffWrapper::Handle() {
    if (!m_pTiff)
        TIFF_RAISE(plat::E_FAIL, u": TIFF file is not open");
    return m_pTiff.get();
}

// Any file already open is closed first, and the new path is stored before anything can fail, so
// that error records name the file being opened. After a failure the object is closed but keeps
// that path.
void CTiffWrapper::Open(std::u16string_view path, std::string_view mode) {
    DBUG_TRACE_GUARD(guard);
    Close();
    m_sPath = path;
    const bool write = IsWriteMode(mode);

    auto file = std::make_unique<CNonCachedFile>();
    try {
        if (write) {
            // CREATE_ALWAYS empties an existing file at once, even if a later step of the open
            // fails. Others may read the file while it is written.
            file->Init(m_sPath, plat::GENERIC_WRITE, plat::FILE_SHARE_READ, plat::CREATE_ALWAYS,
                       plat::FILE_ATTRIBUTE_NORMAL, kStagingBufferSize, false);
        } else {
            file->Init(m_sPath, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                       plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, kStagingBufferSize, true);
        }
    } catch (const plat::CComError&) {
        // Init has written why; the open fails below.
    }
    // Covers both an exception swallowed above and an Init that returned without opening the file.
    if (!file->IsOpen())
        TIFF_RAISE(plat::E_FAIL, u": Can't open for mode=", mode);

    const std::unique_ptr<TIFFOpenOptions, CTiffOptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        TIFF_RAISE(plat::E_FAIL, u": Can't open for mode=", mode);
    // The handlers must be in the options before the open call, because reading the header can
    // already produce messages.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffErrorHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarningHandler, nullptr);
    // libtiff gets only a raw pointer; the local unique_ptr still owns the file, so a failed open
    // releases it when the raise leaves this function.
    TIFF* tiff = TIFFClientOpenExt(plat::Utf16ToUtf8(m_sPath).c_str(), std::string(mode).c_str(),
                                   file.get(), ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                   MapProc, UnmapProc, options.get());
    if (!tiff)
        TIFF_RAISE(plat::E_FAIL, u": Can't open for mode=", mode);
    // Moving the unique_ptr does not move the file object, so the handle libtiff holds stays
    // valid.
    m_pFile = std::move(file);
    m_pTiff.reset(tiff);

    // A new file has no tags to read; the geometry stays zero until SetImageGeometry is called.
    if (write)
        return;
    try {
        if (TIFFSetDirectory(tiff, 0) != 1)
            TIFF_RAISE(plat::E_FAIL, u": Can't select directory 0");
        ValidateCompression();
        GetImageGeometry();
    } catch (...) {
        // A file that fails a check must not stay open with half of its geometry known. The
        // original exception goes on to the caller.
        Close();
        throw;
    }
}

void CTiffWrapper::Close() noexcept {
    // The order matters: closing the TIFF can still write pending data and calls CloseProc, both
    // through the file object, so the file may go only afterwards.
    m_pTiff.reset();
    m_pFile.reset();
    m_nImageWidth = 0;
    m_nImageHeight = 0;
    m_nXResolution = 0;
    m_nYResolution = 0;
}

// An image whose scheme is not listed, JPEG for instance, is refused here during Open rather than
// at its first tile or strip.
void CTiffWrapper::ValidateCompression() {
    uint16_t compression = 0;
    GetRequiredField(TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_LZW:
        case COMPRESSION_NEXT:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_THUNDERSCAN:
        case COMPRESSION_DEFLATE:
            return;
        default:
            TIFF_RAISE(plat::E_INVALIDARG, u": Unsupported compression scheme=", compression);
    }
}

void CTiffWrapper::ValidateDimensions(std::u16string_view path, uint32_t width, uint32_t height) {
    // Width is tested first, so an image of 0 by 0 is reported for its width. The values are
    // unsigned, so zero is the only one that is not positive and the record can state it as fixed
    // text.
    const char16_t* name = width == 0 ? u"ImageWidth" : height == 0 ? u"ImageLength" : nullptr;
    if (!name)
        return;
    DBUG_RECORD(DBUG_LEVEL_ERROR, path, u": ", name, u" is not positive. value=0");
    DBUG_ISSUE_COM_ERROR(plat::E_INVALIDARG);
}

// factor converts the stored value to dots per inch. A missing tag is not an error: it gives the
// default with a warning, and factor is not applied to it.
uint32_t CTiffWrapper::ResolutionFromFile(uint32_t tag, std::u16string_view name, double factor) {
    float value = 0;
    if (!GetField(tag, &value)) {
        DBUG_RECORD(DBUG_LEVEL_WARNING, m_sPath, u": No ", name, u" found. Assuming ",
                    kTiffDefaultResolution, u" DPI");
        return kTiffDefaultResolution;
    }
    // Rounds to the nearest whole number, halves up: 118.11 per centimetre * 2.54 = 299.9994, plus
    // 0.5 and floored, gives 300.
    const double dpi = std::floor(static_cast<double>(value) * factor + 0.5);
    // Must come before the cast, since converting a NaN, an infinity or a value out of range to
    // uint32_t is undefined. Zero passes.
    if (!std::isfinite(dpi) || dpi < 0 || dpi > static_cast<double>(kMaxUInt32))
        TIFF_RAISE(plat::E_INVALIDARG, u": ", name, u" is out of range. value=",
                   static_cast<double>(value));
    return static_cast<uint32_t>(dpi);
}

void CTiffWrapper::GetImageGeometry() {
    uint32_t width = 0;
    uint32_t height = 0;
    GetRequiredField(TIFFTAG_IMAGEWIDTH, &width);
    GetRequiredField(TIFFTAG_IMAGELENGTH, &height);
    ValidateDimensions(m_sPath, width, height);
    uint16_t unit = RESUNIT_INCH;
    if (!GetField(TIFFTAG_RESOLUTIONUNIT, &unit)) {
        DBUG_RECORD(DBUG_LEVEL_WARNING, m_sPath, u": No ResolutionUnits found. Assuming inch");
        unit = RESUNIT_INCH;
    }
    // Only centimetres are converted; a file that states no absolute unit is treated as if it used
    // inches.
    const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    const uint32_t x = ResolutionFromFile(TIFFTAG_XRESOLUTION, u"XResolution", factor);
    const uint32_t y = ResolutionFromFile(TIFFTAG_YRESOLUTION, u"YResolution", factor);
    // The members are set last, after everything that can raise, so a rejected file leaves them
    // unchanged.
    m_nImageWidth = width;
    m_nImageHeight = height;
    m_nXResolution = x;
    m_nYResolution = y;
}

void CTiffWrapper::SetImageGeometry(uint32_t width, uint32_t height, uint32_t xResolution,
                                    uint32_t yResolution) {
    ValidateDimensions(m_sPath, width, height);
    // A zero vertical resolution means the same as the horizontal one, both in the tag and in the
    // cached member.
    if (yResolution == 0)
        yResolution = xResolution;
    SetField(TIFFTAG_IMAGEWIDTH, width);
    SetField(TIFFTAG_IMAGELENGTH, height);
    // libtiff fetches the value of this tag from its variable arguments as a double, so an integer
    // passed here would be misread.
    SetField(TIFFTAG_XRESOLUTION, static_cast<double>(xResolution));
    SetField(TIFFTAG_YRESOLUTION, static_cast<double>(yResolution));
    SetField(TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Eight bits in each of four interleaved samples make 4 bytes per pixel, the figure
    // SetRowsPerStrip relies on.
    SetField(TIFFTAG_BITSPERSAMPLE, 8);
    SetField(TIFFTAG_SAMPLESPERPIXEL, 4);
    SetField(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    SetField(TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Has to follow the compression tag: libtiff knows the predictor tag only once a codec that
    // supports it, such as LZW, is selected.
    SetField(TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    SetField(TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    SetField(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    SetField(TIFFTAG_NUMBEROFINKS, 4);
    SetField(TIFFTAG_INKSET, INKSET_CMYK);
    // This tag takes a length and then the pointer, because the list contains NULs and cannot be
    // measured as a C string. The number of names must agree with the ink count set above.
    SetField(TIFFTAG_INKNAMES, static_cast<int>(kInkNamesLength), kInkNames);
    m_nImageWidth = width;
    m_nImageHeight = height;
    m_nXResolution = xResolution;
    m_nYResolution = yResolution;
}

// Anything but an exact match raises, so a short transfer is treated like a failed one. The parts
// of where come before the counts, as in ": Can't write tileX=1 tileY=2 bytesWritten=-1
// bytesExpected=4096".
template <class... Where>
void CTiffWrapper::CheckTransferred(tmsize_t moved, uint32_t count, std::u16string_view movedName,
                                    const Where&... where) {
    if (moved != static_cast<tmsize_t>(count))
        TIFF_RAISE(plat::E_FAIL, where..., movedName, static_cast<int64_t>(moved),
                   u" bytesExpected=", count);
}

void CTiffWrapper::WriteEncodedStrip(uint32_t stripIndex, void* buffer, uint32_t count) {
    CheckTransferred(TIFFWriteEncodedStrip(Handle(), stripIndex, buffer, count), count,
                     u" bytesWritten=", u": Can't write stripIndex=", stripIndex);
}

// tileX and tileY count tiles, not pixels.
void CTiffWrapper::WriteEncodedTile(uint32_t tileX, uint32_t tileY, void* buffer, uint32_t count) {
    CheckTransferred(TransferTileAt(Handle(), TIFFWriteEncodedTile, tileX, tileY, buffer, count),
                     count, u" bytesWritten=", u": Can't write tileX=", tileX, u" tileY=", tileY);
}

void CTiffWrapper::WriteEncodedTile(uint32_t tileIndex, void* buffer, uint32_t count) {
    CheckTransferred(TIFFWriteEncodedTile(Handle(), tileIndex, buffer, count), count,
                     u" bytesWritten=", u": Can't write tileIndex=", tileIndex);
}

void CTiffWrapper::ReadEncodedTile(uint32_t tileX, uint32_t tileY, void* buffer, uint32_t count) {
    CheckTransferred(TransferTileAt(Handle(), TIFFReadEncodedTile, tileX, tileY, buffer, count),
                     count, u" bytesRead=", u": Can't read tileX=", tileX, u" tileY=", tileY);
}

// libtiff delivers at most one decoded tile, so a count above the tile size raises just as a
// damaged tile does.
void CTiffWrapper::ReadEncodedTile(uint32_t tileIndex, void* buffer, uint32_t count) {
    CheckTransferred(TIFFReadEncodedTile(Handle(), tileIndex, buffer, count), count, u" bytesRead=",
                     u": Can't read tileIndex=", tileIndex);
}

// Close is noexcept and reports nothing, so a caller who must know whether pending data reached
// the file calls this first.
void CTiffWrapper::Flush() {
    if (TIFFFlush(Handle()) != 1)
        TIFF_RAISE(plat::E_FAIL, u": Can't flush");
}

std::u16string CTiffWrapper::GetTagName(uint32_t tag) {
    switch (tag) {
        case TIFFTAG_IMAGEWIDTH:
            return u"ImageWidth";
        case TIFFTAG_IMAGELENGTH:
            return u"ImageLength";
        case TIFFTAG_BITSPERSAMPLE:
            return u"BitsPerSample";
        case TIFFTAG_COMPRESSION:
            return u"Compression";
        case TIFFTAG_PHOTOMETRIC:
            return u"PhotoMetric";
        case TIFFTAG_IMAGEDESCRIPTION:
            return u"ImageDescription";
        case TIFFTAG_ORIENTATION:
            return u"Orientation";
        case TIFFTAG_SAMPLESPERPIXEL:
            return u"SamplesPerPixel";
        case TIFFTAG_ROWSPERSTRIP:
            return u"RowsPerStrip";
        case TIFFTAG_XRESOLUTION:
            return u"XResolution";
        case TIFFTAG_YRESOLUTION:
            return u"YResolution";
        case TIFFTAG_PLANARCONFIG:
            return u"PlanarConfig";
        case TIFFTAG_RESOLUTIONUNIT:
            return u"ResolutionUnit";
        case TIFFTAG_PREDICTOR:
            return u"Predictor";
        default: {
            char text[32];
            // The longest result fits: 15 characters of text, up to 11 for the number, the bracket
            // and the NUL make 28 of 32.
            std::snprintf(text, sizeof(text), "UnknownTiffTag(%d)", static_cast<int>(tag));
            return plat::Utf8ToUtf16(text);
        }
    }
}

// ---- CTiffStripped ---------------------------------------------------------------------

CTiffStripped::~CTiffStripped() {
    CTiffStripped::Close();
}

void CTiffStripped::Close() noexcept {
    // The base part goes first, so the strip sizes are cleared only once libtiff has finished with
    // the file.
    CTiffWrapper::Close();
    m_nRowsPerStrip = 0;
    m_nBytesPerRow = 0;
    m_nBytesPerStrip = 0;
}

void CTiffStripped::StripSizes(std::u16string_view path, uint64_t bytesPerRow,
                               uint32_t rowsPerStrip, uint32_t height, uint32_t* out_pBytesPerRow,
                               uint32_t* out_pBytesPerStrip) {
    // A strip never holds more rows than the image. With height 100, 4000 bytes per row and
    // 4294967295 rows per strip, the strip is 100 rows or 400000 bytes.
    const uint64_t rows = std::min(rowsPerStrip, height);
    // bytesPerRow is limited before it is multiplied, so the product of two 32-bit values cannot
    // overflow 64 bits. The outputs are written only when all tests pass.
    if (bytesPerRow == 0 || rows == 0 || bytesPerRow > kMaxUInt32 ||
        bytesPerRow * rows > kMaxUInt32) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, path, u": Strip size does not fit. bytesPerRow=", bytesPerRow,
                    u" rowsPerStrip=", rowsPerStrip);
        DBUG_ISSUE_COM_ERROR(plat::E_INVALIDARG);
    }
    *out_pBytesPerRow = static_cast<uint32_t>(bytesPerRow);
    *out_pBytesPerStrip = static_cast<uint32_t>(bytesPerRow * rows);
}

// Needs SetImageGeometry first: while the cached height is still zero, StripSizes refuses the
// call.
void CTiffStripped::SetRowsPerStrip(uint32_t rows) {
    if (rows == 0)
        TIFF_RAISE(plat::E_INVALIDARG, u": RowsPerStrip is not positive. value=", rows);
    uint32_t bytesPerRow = 0;
    uint32_t bytesPerStrip = 0;
    // The row size is calculated from the CMYK layout that SetImageGeometry sets: 1000 pixels are
    // 4000 bytes, and 16 such rows make a strip of 64000.
    StripSizes(GetPath(), 4 * static_cast<uint64_t>(GetImageWidth()), rows, GetImageHeight(),
               &bytesPerRow, &bytesPerStrip);
    SetField(TIFFTAG_ROWSPERSTRIP, rows);
    // Keeps the number as given, even above the image height; only the byte size uses the clipped
    // row count.
    m_nRowsPerStrip = rows;
    m_nBytesPerRow = bytesPerRow;
    m_nBytesPerStrip = bytesPerStrip;
}

void CTiffStripped::GetImageGeometry() {
    CTiffWrapper::GetImageGeometry();
    uint32_t rows = 0;
    // The tag may be absent; its TIFF default is the largest 32-bit value, meaning one strip for
    // the whole image, which StripSizes then clips to the height.
    GetFieldDefaulted(TIFFTAG_ROWSPERSTRIP, &rows);
    if (rows == 0)
        TIFF_RAISE(plat::E_INVALIDARG, u": RowsPerStrip is not positive. value=", rows);
    uint32_t bytesPerRow = 0;
    uint32_t bytesPerStrip = 0;
    // The row size comes from libtiff here, since a file being read may have any sample layout. A
    // size of 0, libtiff's sign of failure, is refused by StripSizes.
    StripSizes(GetPath(), TIFFScanlineSize64(Handle()), rows, GetImageHeight(), &bytesPerRow,
               &bytesPerStrip);
    m_nRowsPerStrip = rows;
    m_nBytesPerRow = bytesPerRow;
    m_nBytesPerStrip = bytesPerStrip;
}

// ---- CTiffStrippedContoneCMYK ----------------------------------------------------------

void CTiffStrippedContoneCMYK::GetImageGeometry() {
    CTiffStripped::GetImageGeometry();
    uint16_t photometric = 0;
    // This tag has no default, so it must be present. The tags below have TIFF defaults: a missing
    // PlanarConfig counts as contiguous and passes, while a missing SamplesPerPixel or
    // BitsPerSample counts as 1 and is refused.
    GetRequiredField(TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric != PHOTOMETRIC_SEPARATED)
        TIFF_RAISE(plat::E_INVALIDARG, u": PhotoMetric is not separated. value=", photometric);
    uint16_t planar = 0;
    GetFieldDefaulted(TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG)
        TIFF_RAISE(plat::E_INVALIDARG, u": PlanarConfig is not contiguous. value=", planar);
    uint16_t samples = 0;
    GetFieldDefaulted(TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Exactly four, so CMYK with an extra channel such as alpha is refused; with the 8-bit test
    // below, this guarantees 4 bytes per pixel.
    if (samples != 4)
        TIFF_RAISE(plat::E_INVALIDARG, u": SamplesPerPixel is not ", 4, u". value=", samples);
    uint16_t bits = 0;
    GetFieldDefaulted(TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits != 8)
        TIFF_RAISE(plat::E_INVALIDARG, u": BitsPerSample is not ", 8, u". value=", bits);
}
