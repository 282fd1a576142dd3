// The interfaces of the three outside components the proof jobs use, and the row descriptors
// they are called with. Every object is reference counted (AddRef / Release, 1 after it is
// made, the last Release destroys it) and held through plat::CCountedRef; every operation
// returns an HRESULT (platform/Errors.h) and never throws.
//
// Results common to all operations: S_OK; E_INVALIDARG for an argument or descriptor the
// operation cannot take (null pointers included; nothing is written then); E_OUTOFMEMORY.
// README.md in this folder specifies the screen tile and colour table formats.
//
// Threading: factories, screen sets, screens, colour data and colour tables are immutable once
// made; every operation on them may be called from any number of threads at once. A byte
// stream is for one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/CountedRef.h"
#include "platform/Errors.h"
#include "platform/Guid.h"

namespace plat {
class XmlElement;
}

// The identifiers the catalog knows the components by.
inline constexpr std::u16string_view kHalftoneEngineId = u"HalftoneEngine.FactoryBuilder";
inline constexpr std::u16string_view kColorEngineId = u"ColorEngine.ColorFactory";
inline constexpr std::u16string_view kProfileVaultId = u"ProfileVault.ProfileFactory";

// A refused colour table, screen tile or profile: HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
inline constexpr plat::HRESULT E_INVALID_DATA = plat::MakeHResult(0x8007000Du);

// The root of every component object.
class IComponent {
  public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    virtual ~IComponent() = default;
};

// The interface `I` of a component object, or an empty reference when it has none.
template <class I>
plat::CCountedRef<I> QueryComponent(const plat::CCountedRef<IComponent>& in_object) {
    return plat::CCountedRef<I>(dynamic_cast<I*>(in_object.get()));
}

// ---- Screening ("HalftoneEngine.FactoryBuilder") ---------------------------------------------

// One plane row to screen (eight values, in this order).
struct SPlaneRowDescriptor {
    uint32_t nInBytes = 0;            // bytes readable at pInput: at least width x bytes per sample
    uint32_t nOutBytes = 0;           // bytes of one output plane row: at least (width + 7) / 8
    uint32_t nInputDepth = 0;         // bits per input sample: the screen's input depth
    uint32_t nWidth = 0;              // pixels, at least 1
    uint32_t nRows = 0;               // must be 1
    uint32_t nColumnOrigin = 0;       // x0: the image column of the row's first pixel
    uint32_t nRowIndex = 0;           // y: the row's index in the image
    const uint8_t* pInput = nullptr;  // samples: bytes (depth 8) or native 16-bit words (16)
};

class IScreen : public IComponent {
  public:
    // 8 or 16: the bits per sample of the rows the screen takes.
    virtual plat::HRESULT GetInputDepth(int32_t* out_pnDepth) = 0;
    // Writes exactly (width + 7) / 8 bytes of 1-bit data at out_pRow (pixel 0 in the top bit
    // of the first byte, pad bits 0); in_nOutSize is the room there. Reads exactly
    // width x bytes per sample bytes of input.
    virtual plat::HRESULT ScreenRow(const SPlaneRowDescriptor& in_row, uint32_t in_nOutSize,
                                    uint8_t* out_pRow) = 0;
};

class IScreenSet : public IComponent {
  public:
    // The screen of plane 0 to 3 (C, M, Y, K).
    virtual plat::HRESULT GetScreen(uint32_t in_nIndex, plat::CCountedRef<IScreen>& out_screen) = 0;
};

class IScreenFactory : public IComponent {
  public:
    // Reads a "ScreenTiles" element. S_OK with a set; S_FALSE and no set for a structural
    // fault; E_INVALIDARG for a malformed number (README.md).
    virtual plat::HRESULT CreateScreenSet(const plat::XmlElement& in_tiles,
                                          plat::CCountedRef<IScreenSet>& out_set) = 0;
};

class IFactoryBuilder : public IComponent {
  public:
    // in_nKind must be 0.
    virtual plat::HRESULT CreateFactory(int32_t in_nKind,
                                        plat::CCountedRef<IScreenFactory>& out_factory) = 0;
};

// ---- Byte streams ----------------------------------------------------------------------------

enum class ESeekOrigin { Begin, Current, End };

class IByteStream : public IComponent {
  public:
    // Reads up to in_nBytes from the position; *out_pnRead (may be null) gets the count, 0 at
    // the end.
    virtual plat::HRESULT Read(void* out_pBuffer, uint32_t in_nBytes, uint32_t* out_pnRead) = 0;
    // Writes at the position, growing the stream; *out_pnWritten (may be null) gets the count.
    virtual plat::HRESULT Write(const void* in_pBuffer, uint32_t in_nBytes,
                                uint32_t* out_pnWritten) = 0;
    // Moves the position (never before the start; beyond the end is allowed, a write there
    // fills the gap with zeros). *out_pnPosition (may be null) gets the new position.
    virtual plat::HRESULT Seek(int64_t in_nMove, ESeekOrigin in_origin,
                               uint64_t* out_pnPosition) = 0;
    virtual plat::HRESULT GetSize(uint64_t* out_pnSize) = 0;
    // A second stream over the same bytes with its own position, a copy of this one's.
    virtual plat::HRESULT Clone(plat::CCountedRef<IByteStream>& out_clone) = 0;
};

// ---- Colour correction ("ColorEngine.ColorFactory") ------------------------------------------

// Output format codes of a colour row.
inline constexpr uint32_t kColorFormat8 = 5;    // four planes of bytes
inline constexpr uint32_t kColorFormat16 = 37;  // four planes of native 16-bit words

// One row to convert (ten values, in this order). Input samples are bytes, 0 = no ink.
struct SColorRowDescriptor {
    uint32_t nWidth = 0;              // pixels, at least 1
    uint32_t nRows = 0;               // must be 1
    uint32_t nInChannels = 0;         // must be 4
    uint32_t nOutChannels = 0;        // must be 4
    uint32_t nInPlaneStride = 0;      // bytes from input plane k to k + 1 (at least width), or 1:
                                      // chunky input, the four samples of each pixel side by side
    uint32_t nInRowStride = 0;        // bytes from one input row to the next (unused for one row)
    uint32_t nOutPlaneBytes = 0;      // bytes from output plane k to k + 1: at least width x b
    uint32_t nOutRowBytes = 0;        // bytes of the output row: at least 3 x item 7 + width x b
    uint32_t nOutFormat = 0;          // kColorFormat8 (b = 1) or kColorFormat16 (b = 2)
    const uint8_t* pInput = nullptr;  // plane 0 of the row (chunky: the first pixel)
};

// A loaded colour table, checked; made into colour tables by its factory.
class IColorData : public IComponent {};

class IColorTable : public IComponent {
  public:
    // Writes plane k of the converted row at out_pRow + k x nOutPlaneBytes; in_nOutSize is the
    // room there (at least 3 x nOutPlaneBytes + width x b).
    virtual plat::HRESULT ConvertRow(const SColorRowDescriptor& in_row, uint32_t in_nOutSize,
                                     uint8_t* out_pRow) = 0;
};

class IColorFactory : public IComponent {
  public:
    // Reads the stream from its position to its end: one ICC device link (README.md).
    // E_INVALID_DATA for bytes that are not one.
    virtual plat::HRESULT Load(IByteStream* in_pStream,
                               plat::CCountedRef<IColorData>& out_data) = 0;
    // in_nIntent must be 0 (the link's AToB0), in_nOptions 1 (the default conversion).
    virtual plat::HRESULT CreateColorTable(IColorData* in_pData, int32_t in_nIntent,
                                           int32_t in_nOptions,
                                           plat::CCountedRef<IColorTable>& out_table) = 0;
};

// ---- Sealed profiles ("ProfileVault.ProfileFactory") -----------------------------------------

class ISealedProfile : public IComponent {
  public:
    // The 16 bytes of the profile's identifier, in the order they are stored, as a GUID's
    // memory (all zero when the profile has none).
    virtual plat::HRESULT GetProfileId(plat::GUID* out_pId) = 0;
    // *out_pnHasId: non-zero when the identifier is not all zero.
    virtual plat::HRESULT HasProfileId(int32_t* out_pnHasId) = 0;
};

class IProfileFactory : public IComponent {
  public:
    // Opens the ICC profile at a path. HRESULT_FROM_WIN32 of the file's error for a file that
    // cannot be read; E_INVALID_DATA for one that is not an ICC profile.
    virtual plat::HRESULT OpenProfile(std::u16string_view in_sPath,
                                      plat::CCountedRef<ISealedProfile>& out_profile) = 0;
};
