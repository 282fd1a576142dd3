/*
 * Turns a `ScreenTiles` XML element into four threshold tiles and a sample depth, or into the
 * first fault found. Control runs from Read through ReadTiles, which checks the root attributes
 * and then hands each child to ReadScreen. The depth must be read before any child, because it
 * decides how many bytes a threshold takes. Every step returns an empty optional for success or an
 * SFault, which goes up unchanged to Read. Read fills a local object and assigns it to the
 * caller's only when everything has passed.
 */
#include "components/ScreenTiles.h"

#include <optional>

#include "platform/Text.h"
#include "platform/Xml.h"
#include "support/Base64Coder.h"

namespace {

using EReadResult = CScreenTiles::EReadResult;

// A failed check: the result that Read returns and the text it puts into out_sReason. Success is
// an empty optional, so no SFault carries Ok.
struct SFault {
    EReadResult result;
    std::u16string sReason;
};

// A decimal number of 1 to 10 digits, no sign, no blanks, at most in_nMax.
std::optional<uint32_t> ParseDecimal(std::u16string_view in_sText, uint32_t in_nMax) {
    // Ten digits hold every uint32_t value, and at most 9999999999 reaches the 64-bit parse, which
    // cannot overflow. Leading zeros count as digits: "0000000008" is 8, one more zero is refused.
    if (in_sText.empty() || in_sText.size() > 10)
        return std::nullopt;
    for (const char16_t c : in_sText) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const std::optional<uint64_t> value = plat::ParseUInt(in_sText);
    // Compared in 64 bits, before the cast: 4294967297 would otherwise narrow to 1 and pass.
    if (!value || *value > in_nMax)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// Reads one number attribute into out_nValue; a missing one is a structural fault unless it
// has a default.
std::optional<SFault> ReadNumber(const plat::XmlElement& in_element, std::u16string_view in_sName,
                                 uint32_t in_nMin, uint32_t in_nMax,
                                 std::optional<uint32_t> in_default, uint32_t& out_nValue) {
    const std::optional<std::u16string> text = in_element.Attribute(in_sName);
    if (!text) {
        // The default is taken as it is, without the range check below.
        if (in_default) {
            out_nValue = *in_default;
            return std::nullopt;
        }
        return SFault{EReadResult::Structural,
                      u"<" + in_element.Name() + u"> has no \"" + std::u16string(in_sName) + u"\""};
    }
    const std::optional<uint32_t> value = ParseDecimal(*text, in_nMax);
    // Text that is no number, a value above the maximum and one below the minimum all end here as
    // Malformed: for a width, "x", "4097" and "0" give the same kind of fault.
    if (!value || *value < in_nMin)
        return SFault{EReadResult::Malformed, u"\"" + std::u16string(in_sName) + u"\" value \"" +
                                                  *text + u"\" is not a number from " +
                                                  plat::ToU16(in_nMin) + u" to " +
                                                  plat::ToU16(in_nMax)};
    out_nValue = *value;
    return std::nullopt;
}

// Reads one `Screen` child into a plane number and its tile. The outputs may be partly filled when
// a fault is returned, so the caller uses them only on success.
std::optional<SFault> ReadScreen(const plat::XmlElement& in_screen, uint32_t in_nDepth,
                                 uint32_t& out_nPlane, SThresholdTile& out_tile) {
    // Presence is checked before any value, so a missing "thresholds" is reported as Structural
    // even when "plane" is out of range too. It also makes the later dereference of that attribute
    // valid.
    for (const std::u16string_view name : {u"plane", u"width", u"height", u"thresholds"}) {
        if (!in_screen.HasAttribute(name))
            return SFault{EReadResult::Structural,
                          u"<Screen> has no \"" + std::u16string(name) + u"\""};
    }
    constexpr uint32_t kMaxOrigin = 0x7FFFFFFF;
    std::optional<SFault> fault;
    // The || chain stops at the first fault, which stays in `fault`. The ranges matter later: a
    // plane of 0 to 3 can index the arrays, and sides of at least 1 allow the modulo at the end.
    if ((fault = ReadNumber(in_screen, u"plane", 0, CScreenTiles::kPlanes - 1, {}, out_nPlane)) ||
        (fault = ReadNumber(in_screen, u"width", 1, CScreenTiles::kMaxSide, {}, out_tile.nWidth)) ||
        (fault =
             ReadNumber(in_screen, u"height", 1, CScreenTiles::kMaxSide, {}, out_tile.nHeight)) ||
        (fault = ReadNumber(in_screen, u"originX", 0, kMaxOrigin, 0, out_tile.nOriginX)) ||
        (fault = ReadNumber(in_screen, u"originY", 0, kMaxOrigin, 0, out_tile.nOriginY)))
        return fault;
    // The sides can each be legal and the area still too large: 4096 x 4096 is 16777216 cells,
    // while 1024 x 1024 is exactly the limit. This runs before decoding and before the thresholds
    // are allocated.
    const uint64_t cells = uint64_t{out_tile.nWidth} * out_tile.nHeight;
    if (cells > CScreenTiles::kMaxCells)
        return SFault{EReadResult::Malformed, u"plane " + plat::ToU16(out_nPlane) + u": " +
                                                  plat::ToU16(out_tile.nWidth) + u" x " +
                                                  plat::ToU16(out_tile.nHeight) +
                                                  u" is more than 1048576 thresholds"};
    std::vector<uint8_t> bytes;
    // One byte a cell for depth 8, two for depth 16: a 16 x 16 tile needs 256 or 512 bytes. The
    // exact match keeps the loop below inside `bytes`.
    const uint64_t expected = cells * (in_nDepth / 8);
    if (!Base64DecodeStrict(*in_screen.Attribute(u"thresholds"), bytes) || bytes.size() != expected)
        return SFault{EReadResult::Structural, u"plane " + plat::ToU16(out_nPlane) +
                                                   u": \"thresholds\" is not the strict "
                                                   u"Base64 text of " +
                                                   plat::ToU16(expected) + u" bytes"};
    out_tile.thresholds.resize(static_cast<size_t>(cells));
    // 16-bit thresholds are stored low byte first whatever the machine: bytes 0x34 0x12 give
    // 0x1234.
    for (size_t i = 0; i < cells; ++i) {
        out_tile.thresholds[i] =
            in_nDepth == 8 ? bytes[i] : static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    // The phase is only ever used modulo the tile's size.
    out_tile.nOriginX %= out_tile.nWidth;
    out_tile.nOriginY %= out_tile.nHeight;
    return std::nullopt;
}

// Fills out_tiles by plane number, so the children may come in any order. Together, the duplicate
// check and the final loop enforce exactly one `Screen` for each plane.
std::optional<SFault> ReadTiles(const plat::XmlElement& in_element, uint32_t& out_nDepth,
                                std::array<SThresholdTile, CScreenTiles::kPlanes>& out_tiles) {
    if (!in_element)
        return SFault{EReadResult::Structural, u"no element"};
    if (in_element.Name() != u"ScreenTiles")
        return SFault{EReadResult::Structural,
                      u"<" + in_element.Name() + u"> is not <ScreenTiles>"};
    if (in_element.AttributeOr(u"format", u"") != u"threshold")
        return SFault{EReadResult::Structural, u"\"format\" is not \"threshold\""};
    if (in_element.AttributeOr(u"version", u"") != u"1")
        return SFault{EReadResult::Structural, u"\"version\" is not \"1\""};
    if (std::optional<SFault> fault = ReadNumber(in_element, u"inputDepth", 8, 16, {}, out_nDepth))
        return fault;
    // ReadNumber lets 9 to 15 through as well; only the two depths that ReadScreen can unpack go
    // on.
    if (out_nDepth != 8 && out_nDepth != 16)
        return SFault{EReadResult::Malformed, u"\"inputDepth\" is neither 8 nor 16"};
    std::array<bool, CScreenTiles::kPlanes> seen{};
    for (const plat::XmlElement& child : in_element.Children()) {
        if (child.Name() != u"Screen")
            return SFault{EReadResult::Structural, u"<" + child.Name() + u"> is not <Screen>"};
        uint32_t plane = 0;
        SThresholdTile tile;
        if (std::optional<SFault> fault = ReadScreen(child, out_nDepth, plane, tile))
            return fault;
        // Tested after the child was read, so a faulty duplicate reports its own fault first.
        if (seen[plane])
            return SFault{EReadResult::Structural,
                          u"plane " + plat::ToU16(plane) + u" given twice"};
        seen[plane] = true;
        out_tiles[plane] = std::move(tile);
    }
    // The lowest missing plane is the one named.
    for (uint32_t plane = 0; plane < CScreenTiles::kPlanes; ++plane) {
        if (!seen[plane])
            return SFault{EReadResult::Structural, u"no <Screen> for plane " + plat::ToU16(plane)};
    }
    return std::nullopt;
}

}  // namespace

CScreenTiles::EReadResult CScreenTiles::Read(const plat::XmlElement& in_element,
                                             CScreenTiles& out_tiles, std::u16string& out_sReason) {
    // On a fault this object is dropped and out_tiles keeps what it held before.
    CScreenTiles tiles;
    if (std::optional<SFault> fault = ReadTiles(in_element, tiles.m_nInputDepth, tiles.m_tiles)) {
        out_sReason = std::move(fault->sReason);
        return fault->result;
    }
    out_tiles = std::move(tiles);
    out_sReason.clear();
    return EReadResult::Ok;
}
