/*
 * Compile-time check of the public records in tavrin.h.
 *
 * Hosts built for 32-bit targets pass and receive these records byte for byte, so on a
 * 32-bit target (gcc -m32) every offset and size below must hold exactly. The file compiles
 * as C11 and as C++ (-x c++); scripts/layout-check builds it both ways, for -m32 and for the
 * host. On a 64-bit host only the records without pointers keep their 32-bit layout (they
 * are checked there too); the others take natural 8-byte pointers, and the same header
 * compiling cleanly is what is checked.
 *
 * Nothing here runs: a wrong layout stops the compilation.
 */
#include <stddef.h>
#include <stdint.h>

#include "tavrin/tavrin.h"

#ifdef __cplusplus
#include <type_traits>
#define LC_ASSERT(expr, text) static_assert(expr, text)
#define LC_ALIGNOF(type) alignof(type)
/* The sub-record form a request uses. */
#define LC_FORM(record, field, form)                                  \
    static_assert(std::is_same<decltype(record::field), form>::value, \
                  #record "." #field " is " #form)
#else
#define LC_ASSERT(expr, text) _Static_assert(expr, text)
#define LC_ALIGNOF(type) _Alignof(type)
// _Generic chooses by the type of the field: 1 when it is exactly the given form, 0 for any other
// type. The null pointer is not dereferenced, because the controlling expression is never
// evaluated.
#define LC_FORM(record, field, form)                                     \
    _Static_assert(_Generic(((record*)0)->field, form : 1, default : 0), \
                   #record "." #field " is " #form)
#endif

// The texts are built from the arguments, so a failure names its field: LC_FIELD(TAVRIN_GUID,
// Data2, 4, 2) gives "TAVRIN_GUID.Data2 at 4" and "TAVRIN_GUID.Data2 is 2 bytes". The check macros
// do not end in a semicolon; the line that uses them supplies it.
#define LC_OFFSET(record, field, offset) \
    LC_ASSERT(offsetof(record, field) == (offset), #record "." #field " at " #offset)
/* A field with its offset and size as the record's table gives them. */
#define LC_FIELD(record, field, offset, size) \
    LC_OFFSET(record, field, offset);         \
    LC_ASSERT(sizeof(((record*)0)->field) == (size), #record "." #field " is " #size " bytes")
// sizeof includes the padding after the last field, so this is also the distance between two
// records in an array. Offsets alone would not notice a change there.
#define LC_SIZE(record, size) LC_ASSERT(sizeof(record) == (size), "sizeof(" #record ") is " #size)
/* A field that ends where the next begins, or where the record's table ends. */
#define LC_END(record, field, end)                                            \
    LC_ASSERT(offsetof(record, field) + sizeof(((record*)0)->field) == (end), \
              #record "." #field " ends at " #end)

/* ---- Records without pointers: the same on every target ---- */

LC_ASSERT(sizeof(bool) == 1, "booleans are single bytes");
LC_ASSERT(sizeof(char16_t) == 2, "texts are UTF-16");
LC_ASSERT(sizeof(double) == 8, "doubles are IEEE 754 double precision");

// The parts add up to 4 + 2 + 2 + 8 = 16 bytes without gaps. No part needs more than 4-byte
// alignment, so a GUID can stand at offset 4 in the settings records.
LC_FIELD(TAVRIN_GUID, Data1, 0, 4);
LC_FIELD(TAVRIN_GUID, Data2, 4, 2);
LC_FIELD(TAVRIN_GUID, Data3, 6, 2);
LC_FIELD(TAVRIN_GUID, Data4, 8, 8);
LC_SIZE(TAVRIN_GUID, 16);

// C leaves the size of an enumeration type to the compiler; GCC with -fshort-enums, for example,
// takes the smallest that fits. The records need a fixed 4 bytes, as for CellOffsetUnits, or the
// fields after it would move.
LC_SIZE(TAVRIN_RESULT, 4);
LC_SIZE(TAVRIN_UNITS, 4);
LC_SIZE(TAVRIN_RENDERING_INTENT, 4);
LC_SIZE(TAVRIN_WORKFLOW, 4);
LC_SIZE(TAVRIN_OVERPRINT, 4);
LC_SIZE(TAVRIN_WORKSTYLE, 4);
LC_SIZE(ProofStatus, 4);

/* ProofSettings, form A (72 bytes). */
LC_FIELD(ProofSettingsA, Copies, 0, 4);
LC_FIELD(ProofSettingsA, LayoutGuid, 4, 16);
// LayoutGuid ends at 20, and the bytes up to 24 are padding. The i386 System V ABI aligns a double
// inside a struct to only 4 bytes, which would put this field at 20, so on such a target the
// offset holds only if the header raises the alignment to 8.
LC_FIELD(ProofSettingsA, ScaleFactorWidth, 24, 8);
LC_FIELD(ProofSettingsA, ScaleFactorHeight, 32, 8);
LC_FIELD(ProofSettingsA, ImageWidthPixels, 40, 4);
LC_FIELD(ProofSettingsA, ImageHeightPixels, 44, 4);
LC_FIELD(ProofSettingsA, CellOffsetTop, 48, 8);
LC_FIELD(ProofSettingsA, CellOffsetLeft, 56, 8);
LC_FIELD(ProofSettingsA, CellOffsetUnits, 64, 4);
// The last field ends at 68; rounding up to 8-byte alignment gives 72, which keeps the doubles of
// the next array element aligned.
LC_SIZE(ProofSettingsA, 72);

/* ProofSettings, form B (80 bytes). */
LC_FIELD(ProofSettingsB, Copies, 0, 4);
LC_FIELD(ProofSettingsB, LayoutGuid, 4, 16);
LC_FIELD(ProofSettingsB, ScaleFactorWidth, 24, 8);
LC_FIELD(ProofSettingsB, ScaleFactorHeight, 32, 8);
LC_FIELD(ProofSettingsB, ImageWidthPixels, 40, 4);
LC_FIELD(ProofSettingsB, ImageHeightPixels, 44, 4);
// The only field form B adds to form A. It ends at 52 and the next double needs a multiple of 8,
// so 4 bytes of padding follow and the cell offsets move by 8, the first from 48 to 56.
LC_FIELD(ProofSettingsB, BitsPerSample, 48, 4);
LC_FIELD(ProofSettingsB, CellOffsetTop, 56, 8);
LC_FIELD(ProofSettingsB, CellOffsetLeft, 64, 8);
LC_FIELD(ProofSettingsB, CellOffsetUnits, 72, 4);
LC_SIZE(ProofSettingsB, 80);

/* ProofSettings, form C (104 bytes; bytes 52 to 55 unused). */
LC_FIELD(ProofSettingsC, Copies, 0, 4);
LC_FIELD(ProofSettingsC, LayoutGuid, 4, 16);
LC_FIELD(ProofSettingsC, ScaleFactorWidth, 24, 8);
LC_FIELD(ProofSettingsC, ScaleFactorHeight, 32, 8);
LC_FIELD(ProofSettingsC, ImageWidthPixels, 40, 4);
LC_FIELD(ProofSettingsC, ImageHeightPixels, 44, 4);
LC_FIELD(ProofSettingsC, BitsPerSample, 48, 4);
// Pins the start of the gap before ResolutionWidth at 56. Form D has Separations in these bytes,
// so code that read a form C record as form D would take padding for a value.
LC_END(ProofSettingsC, BitsPerSample, 52);
LC_FIELD(ProofSettingsC, ResolutionWidth, 56, 8);
LC_FIELD(ProofSettingsC, ResolutionHeight, 64, 8);
LC_FIELD(ProofSettingsC, ResolutionUnits, 72, 4);
LC_FIELD(ProofSettingsC, CellOffsetTop, 80, 8);
LC_FIELD(ProofSettingsC, CellOffsetLeft, 88, 8);
LC_FIELD(ProofSettingsC, CellOffsetUnits, 96, 4);
LC_SIZE(ProofSettingsC, 104);

/* ProofSettings, form D (104 bytes). */
LC_FIELD(ProofSettingsD, Copies, 0, 4);
LC_FIELD(ProofSettingsD, LayoutGuid, 4, 16);
LC_FIELD(ProofSettingsD, ScaleFactorWidth, 24, 8);
LC_FIELD(ProofSettingsD, ScaleFactorHeight, 32, 8);
LC_FIELD(ProofSettingsD, ImageWidthPixels, 40, 4);
LC_FIELD(ProofSettingsD, ImageHeightPixels, 44, 4);
LC_FIELD(ProofSettingsD, BitsPerSample, 48, 4);
// Filling the gap of form C leaves the other offsets and the size of 104 unchanged. The size
// therefore cannot tell the two forms apart; whoever reads the record has to know the protocol
// version.
LC_FIELD(ProofSettingsD, Separations, 52, 4);
LC_FIELD(ProofSettingsD, ResolutionWidth, 56, 8);
LC_FIELD(ProofSettingsD, ResolutionHeight, 64, 8);
LC_FIELD(ProofSettingsD, ResolutionUnits, 72, 4);
LC_FIELD(ProofSettingsD, CellOffsetTop, 80, 8);
LC_FIELD(ProofSettingsD, CellOffsetLeft, 88, 8);
LC_FIELD(ProofSettingsD, CellOffsetUnits, 96, 4);
LC_SIZE(ProofSettingsD, 104);

/* Records holding doubles keep 8-byte alignment inside other records and in arrays. */
LC_ASSERT(LC_ALIGNOF(ProofSettingsA) == 8, "ProofSettingsA is 8-byte aligned");
// Written as 8 and not as the alignment of double, which may be 4 on a 32-bit target. An outer
// record takes at least the alignment of its members, so this carries over to the requests that
// hold these settings.
LC_ASSERT(LC_ALIGNOF(ProofSettingsD) == 8, "ProofSettingsD is 8-byte aligned");

/* ProofStatus values. */
LC_ASSERT(TAVRIN_PROOF_STATUS_NOT_FOUND == 0 && TAVRIN_PROOF_STATUS_DOWNLOADING == 1 &&
              TAVRIN_PROOF_STATUS_DOWNLOADED == 2 && TAVRIN_PROOF_STATUS_PROCESSING == 3 &&
              TAVRIN_PROOF_STATUS_PLACED_ON_SHEET == 4 && TAVRIN_PROOF_STATUS_PRINTING == 5 &&
              TAVRIN_PROOF_STATUS_PRINTED == 6,
          "ProofStatus values 0 to 6");
// An already built host keeps using the old numbers, so a constant inserted into a list must not
// shift the ones after it. One value checked per list catches a shift that happens before it.
LC_ASSERT(TAVRIN_WORKSTYLE_NONE == 5 && TAVRIN_INTENT_ABSOLUTE_COLORIMETRIC == 4 &&
              TAVRIN_WORKFLOW_CERTIFIED == 2 && TAVRIN_OVERPRINT_VECTOR == 2 &&
              TAVRIN_UNITS_MILLIMETERS == 1,
          "enumeration values");

#if UINTPTR_MAX == 0xFFFFFFFFu

/* ---- 32-bit target: every record exactly as hosts of earlier releases lay it out ---- */

LC_ASSERT(sizeof(void*) == 4, "4-byte pointers");
LC_ASSERT(sizeof(const char16_t*) == 4, "4-byte text pointers");
// The handle and the callbacks each have to fill exactly one argument word; the word counts of the
// exports further down rely on this.
LC_ASSERT(sizeof(TAVRIN_HPROOF) == 4, "4-byte proof handle");
LC_ASSERT(sizeof(TAVRIN_LOGGING_CALLBACK) == 4, "4-byte logging callback");
LC_ASSERT(sizeof(TAVRIN_PROOFER_CALLBACK) == 4, "4-byte proofer callback");
// 32-bit targets differ in the alignment of double, so both results are accepted. The offsets
// below do not follow that choice: Layout.cellWidth, for example, has to be at 24 although the
// field before it ends at 20.
LC_ASSERT(LC_ALIGNOF(double) == 4 || LC_ALIGNOF(double) == 8, "i386 or aligned doubles");

/* VersionList (8 bytes). */
LC_FIELD(VersionList, nVersions, 0, 4);
LC_FIELD(VersionList, pVersions, 4, 4);
LC_SIZE(VersionList, 8);

/* LanguageList (8 bytes; the pointer array follows at offset 8). */
LC_FIELD(LanguageList, nLanguages, 0, 4);
LC_FIELD(LanguageList, ppLanguages, 4, 4);
LC_SIZE(LanguageList, 8);

/* ProoferList (8 bytes; the pointer array follows at offset 8). */
LC_FIELD(ProoferList, nNames, 0, 4);
LC_FIELD(ProoferList, ppNames, 4, 4);
LC_SIZE(ProoferList, 8);

/* ProoferCapabilities, API protocol versions 3 to 10 (68 bytes). */
LC_FIELD(ProoferCapabilities3, fullName, 0, 4);
LC_FIELD(ProoferCapabilities3, controllerName, 4, 4);
LC_FIELD(ProoferCapabilities3, prooferType, 8, 4);
LC_FIELD(ProoferCapabilities3, product, 12, 4);
LC_FIELD(ProoferCapabilities3, host, 16, 4);
LC_FIELD(ProoferCapabilities3, port, 20, 4);
// The flag takes one byte and the count after it needs a multiple of 4, so bytes 25 to 27 are
// padding. This one byte moves all later fields by 4 against the version 2 record.
LC_FIELD(ProoferCapabilities3, remote, 24, 1);
LC_FIELD(ProoferCapabilities3, nMediaConfigurations, 28, 4);
LC_FIELD(ProoferCapabilities3, pMediaConfigurations, 32, 4);
LC_FIELD(ProoferCapabilities3, nLayouts, 36, 4);
LC_FIELD(ProoferCapabilities3, pLayouts, 40, 4);
LC_FIELD(ProoferCapabilities3, defaultLayout, 44, 16);
LC_FIELD(ProoferCapabilities3, nICCProfiles, 60, 4);
LC_FIELD(ProoferCapabilities3, pICCProfiles, 64, 4);
LC_SIZE(ProoferCapabilities3, 68);

/* ProoferCapabilities, API protocol version 2 (64 bytes: no remote byte). */
LC_FIELD(ProoferCapabilities2, fullName, 0, 4);
LC_FIELD(ProoferCapabilities2, controllerName, 4, 4);
LC_FIELD(ProoferCapabilities2, prooferType, 8, 4);
LC_FIELD(ProoferCapabilities2, product, 12, 4);
LC_FIELD(ProoferCapabilities2, host, 16, 4);
LC_FIELD(ProoferCapabilities2, port, 20, 4);
// This count sits where version 3 has its remote byte. With the wrong layout, a count of 1 would
// look like a set flag on a little-endian target, and all later fields would be read 4 bytes off.
LC_FIELD(ProoferCapabilities2, nMediaConfigurations, 24, 4);
LC_FIELD(ProoferCapabilities2, pMediaConfigurations, 28, 4);
LC_FIELD(ProoferCapabilities2, nLayouts, 32, 4);
LC_FIELD(ProoferCapabilities2, pLayouts, 36, 4);
LC_FIELD(ProoferCapabilities2, defaultLayout, 40, 16);
LC_FIELD(ProoferCapabilities2, nICCProfiles, 56, 4);
LC_FIELD(ProoferCapabilities2, pICCProfiles, 60, 4);
LC_SIZE(ProoferCapabilities2, 64);

/* The record the export returns: either layout, both at the start of the block. */
LC_FIELD(ProoferCapabilities, v2, 0, 64);
// Both members start at 0 and overlap, so the whole has the size of the larger one. Neither layout
// holds a version field, so a reader has to choose v2 or v3 by the protocol version in use.
LC_FIELD(ProoferCapabilities, v3, 0, 68);
LC_SIZE(ProoferCapabilities, 68);

/* MediaConfiguration entry (80 bytes). */
LC_FIELD(MediaConfiguration, guid, 0, 16);
LC_FIELD(MediaConfiguration, friendlyName, 16, 4);
LC_FIELD(MediaConfiguration, ink, 20, 4);
LC_FIELD(MediaConfiguration, media, 24, 4);
LC_FIELD(MediaConfiguration, screening, 28, 4);
LC_FIELD(MediaConfiguration, isCalibrated, 32, 1);
LC_FIELD(MediaConfiguration, isCertified, 33, 1);
// The two flags end at 34, and six bytes of padding bring the doubles to a multiple of 8.
LC_FIELD(MediaConfiguration, resWidth, 40, 8);
LC_FIELD(MediaConfiguration, resHeight, 48, 8);
LC_FIELD(MediaConfiguration, resolutionUnits, 56, 4);
LC_FIELD(MediaConfiguration, resFastScanIsWidth, 60, 1);
LC_FIELD(MediaConfiguration, colorSpace, 64, 4);
LC_FIELD(MediaConfiguration, nProfileIds, 68, 4);
LC_FIELD(MediaConfiguration, pProfileIds, 72, 4);
// The last pointer ends 4 bytes short of the record's size. The tail comes from the 8-byte
// alignment of the doubles; a reader stepping through the entries by 76 would misread the second
// one.
LC_END(MediaConfiguration, pProfileIds, 76);
LC_SIZE(MediaConfiguration, 80);

/* Layout entry (56 bytes; 8 zero bytes at the end). */
LC_FIELD(Layout, guid, 0, 16);
LC_FIELD(Layout, name, 16, 4);
LC_FIELD(Layout, cellWidth, 24, 8);
LC_FIELD(Layout, cellHeight, 32, 8);
LC_FIELD(Layout, units, 40, 4);
LC_FIELD(Layout, allowTiling, 44, 1);
LC_FIELD(Layout, allowOffset, 45, 1);
LC_FIELD(Layout, allowImpositions, 46, 1);
LC_FIELD(Layout, isCertifiable, 47, 1);
// The four flags fill 44 to 47, so these bytes follow without padding. 48 is itself a multiple of
// 8: without this field the record would shrink to 48 bytes and array entries would move.
LC_FIELD(Layout, reserved, 48, 8);
LC_END(Layout, reserved, 56);
LC_SIZE(Layout, 56);

/* ICCProfile entry (28 bytes). */
LC_FIELD(ICCProfile, profileId, 0, 16);
LC_FIELD(ICCProfile, description, 16, 4);
LC_FIELD(ICCProfile, usageComment, 20, 4);
LC_FIELD(ICCProfile, output, 24, 4);
// No double is inside, so 4-byte alignment is enough and nothing rounds the 28 bytes up to 32.
LC_SIZE(ICCProfile, 28);

/* CaptionSettings (16 bytes, all versions). */
LC_FIELD(CaptionSettings, ShowCaption, 0, 1);
LC_FIELD(CaptionSettings, ShowProofName, 1, 1);
LC_FIELD(CaptionSettings, ShowProoferName, 2, 1);
LC_FIELD(CaptionSettings, ShowDFEInfo, 3, 1);
LC_FIELD(CaptionSettings, ShowPDFId, 4, 1);
LC_FIELD(CaptionSettings, ShowMediaConfig, 5, 1);
LC_FIELD(CaptionSettings, ShowProofCreationTime, 6, 1);
LC_FIELD(CaptionSettings, ShowCalibrationTime, 7, 1);
LC_FIELD(CaptionSettings, ShowProfiles, 8, 1);
LC_FIELD(CaptionSettings, ShowDFEConfigName, 9, 1);
// Ten flags occupy bytes 0 to 9, and this 4-byte field needs a multiple of 4, which leaves bytes
// 10 and 11 as padding.
LC_FIELD(CaptionSettings, UserNotes, 12, 4);
LC_SIZE(CaptionSettings, 16);

/* List elements and profile entries (8 or 12 bytes). */
LC_FIELD(ProfileSettings, ProfilePath, 0, 4);
LC_FIELD(ProfileSettings, RenderingIntent, 4, 4);
LC_SIZE(ProfileSettings, 8);
LC_FIELD(SpotColorLibrary, Name, 0, 4);
LC_FIELD(SpotColorLibrary, LastModified, 4, 4);
LC_SIZE(SpotColorLibrary, 8);
LC_FIELD(SpotColor, Name, 0, 4);
LC_FIELD(SpotColor, Value, 4, 4);
LC_SIZE(SpotColor, 8);
LC_FIELD(JobTicketEntry, Key, 0, 4);
LC_FIELD(JobTicketEntry, Type, 4, 4);
LC_FIELD(JobTicketEntry, Value, 8, 4);
LC_SIZE(JobTicketEntry, 12);
LC_FIELD(DFEConfig, Name, 0, 4);
LC_FIELD(DFEConfig, SettingsModifiedFromSavedValues, 4, 1);
// Three bytes of padding follow the flag. ColorSettingsC holds this whole record in place, so a
// change of its size would move the later fields there.
LC_FIELD(DFEConfig, LastModified, 8, 4);
LC_SIZE(DFEConfig, 12);

/* ColorSettings, form A (36 bytes). */
LC_FIELD(ColorSettingsA, Workflow, 0, 4);
LC_FIELD(ColorSettingsA, MediaConfigGuid, 4, 16);
LC_FIELD(ColorSettingsA, DFEConfigName, 20, 4);
LC_FIELD(ColorSettingsA, ShowControlStrip, 24, 1);
LC_FIELD(ColorSettingsA, nProfiles, 28, 4);
LC_FIELD(ColorSettingsA, pProfiles, 32, 4);
LC_SIZE(ColorSettingsA, 36);

/* ColorSettings, form B (56 bytes). */
LC_FIELD(ColorSettingsB, Workflow, 0, 4);
LC_FIELD(ColorSettingsB, MediaConfigGuid, 4, 16);
LC_FIELD(ColorSettingsB, DFEConfigName, 20, 4);
LC_FIELD(ColorSettingsB, ShowControlStrip, 24, 1);
// This flag and the next use bytes that form A leaves as padding after ShowControlStrip, so the
// 4-byte fields can still continue at 28.
LC_FIELD(ColorSettingsB, GraphicsBlackAsBlackOnly, 25, 1);
LC_FIELD(ColorSettingsB, ImageBlackAsBlackOnly, 26, 1);
LC_FIELD(ColorSettingsB, OverprintHandling, 28, 4);
LC_FIELD(ColorSettingsB, RenderingIntent, 32, 4);
LC_FIELD(ColorSettingsB, SourceProfilePath, 36, 4);
LC_FIELD(ColorSettingsB, TargetProfilePath, 40, 4);
LC_FIELD(ColorSettingsB, DeviceLinkPath, 44, 4);
LC_FIELD(ColorSettingsB, nSpotColorLibraries, 48, 4);
LC_FIELD(ColorSettingsB, pSpotColorLibraries, 52, 4);
LC_SIZE(ColorSettingsB, 56);

/* ColorSettings, form C (80 bytes). */
LC_FIELD(ColorSettingsC, Workflow, 0, 4);
LC_FIELD(ColorSettingsC, MediaConfigGuid, 4, 16);
LC_FIELD(ColorSettingsC, DFEConfig, 20, 12);
LC_ASSERT(offsetof(ColorSettingsC, DFEConfig) + offsetof(DFEConfig, Name) == 20,
          "ColorSettingsC.DFEConfig.Name at 20");
// In these sums the first DFEConfig is the field and the second the record type. Adding both
// offsets gives the place within ColorSettingsC: 20 + 0 for the name, 20 + 4 for the flag, 20 + 8
// for LastModified. The name thus stays at 20, where forms A and B have DFEConfigName.
LC_ASSERT(offsetof(ColorSettingsC, DFEConfig) +
                  offsetof(DFEConfig, SettingsModifiedFromSavedValues) ==
              24,
          "ColorSettingsC.DFEConfig.SettingsModifiedFromSavedValues at 24");
LC_ASSERT(offsetof(ColorSettingsC, DFEConfig) + offsetof(DFEConfig, LastModified) == 28,
          "ColorSettingsC.DFEConfig.LastModified at 28");
LC_FIELD(ColorSettingsC, ShowControlStrip, 32, 1);
LC_FIELD(ColorSettingsC, GraphicsBlackAsBlackOnly, 33, 1);
LC_FIELD(ColorSettingsC, ImageBlackAsBlackOnly, 34, 1);
LC_FIELD(ColorSettingsC, OverprintHandling, 36, 4);
// This field and the next two take 8 bytes each, the size of ProfileSettings, where form B has
// 4-byte paths.
LC_FIELD(ColorSettingsC, SourceProfile, 40, 8);
LC_FIELD(ColorSettingsC, TargetProfile, 48, 8);
LC_FIELD(ColorSettingsC, DeviceLink, 56, 8);
LC_FIELD(ColorSettingsC, nSpotColorLibraries, 64, 4);
LC_FIELD(ColorSettingsC, pSpotColorLibraries, 68, 4);
LC_FIELD(ColorSettingsC, nSpotColors, 72, 4);
LC_FIELD(ColorSettingsC, pSpotColors, 76, 4);
LC_SIZE(ColorSettingsC, 80);

/* ImpositionSettings (40 bytes, all versions; 4 bytes unused at the end). */
LC_FIELD(ImpositionSettings, Workstyle, 0, 4);
LC_FIELD(ImpositionSettings, SurfaceJobId, 4, 4);
LC_FIELD(ImpositionSettings, SurfaceSignature, 8, 4);
LC_FIELD(ImpositionSettings, SurfaceSide, 12, 4);
LC_FIELD(ImpositionSettings, SheetCenterX, 16, 8);
LC_FIELD(ImpositionSettings, SheetCenterY, 24, 8);
LC_FIELD(ImpositionSettings, SheetCenterUnits, 32, 4);
LC_SIZE(ImpositionSettings, 40);

/* The head every ProofRequest layout shares (the 4 bytes at 20 are unused). */
#define LC_REQUEST_HEAD(record)                        \
    LC_FIELD(record, ProoferName, 0, 4);               \
    LC_FIELD(record, DFEClass, 4, 4);                  \
    LC_FIELD(record, DFEVersion, 8, 4);                \
    LC_FIELD(record, DFEName, 12, 4);                  \
    LC_FIELD(record, ProofName, 16, 4);                \
    LC_END(record, ProofName, 20);                     \
    LC_OFFSET(record, ProofSettings, 24);              \
    LC_FORM(record, CaptionSettings, CaptionSettings); \
    LC_FORM(record, ImpositionSettings, ImpositionSettings)

/* ProofRequest, API protocol version 2 (200 bytes). */
LC_REQUEST_HEAD(ProofRequest2);
// The shared head fixes only where ProofSettings starts. Its form decides where everything after
// it lies, so each version states its own.
LC_FORM(ProofRequest2, ProofSettings, ProofSettingsA);
LC_FORM(ProofRequest2, ColorSettings, ColorSettingsA);
LC_FIELD(ProofRequest2, CaptionSettings, 96, 16);
LC_FIELD(ProofRequest2, ColorSettings, 112, 36);
// ColorSettingsA ends at 112 + 36 = 148, and the doubles in this record need a multiple of 8, so 4
// bytes of padding come first. In version 3 form B ends at 112 + 56 = 168 and no gap arises.
LC_FIELD(ProofRequest2, ImpositionSettings, 152, 40);
LC_FIELD(ProofRequest2, JDFXml, 192, 4);
LC_FIELD(ProofRequest2, PDFId, 196, 4);
LC_SIZE(ProofRequest2, 200);

/* ProofRequest, API protocol version 3 (216 bytes). */
LC_REQUEST_HEAD(ProofRequest3);
LC_FORM(ProofRequest3, ProofSettings, ProofSettingsA);
LC_FORM(ProofRequest3, ColorSettings, ColorSettingsB);
LC_FIELD(ProofRequest3, CaptionSettings, 96, 16);
LC_FIELD(ProofRequest3, ColorSettings, 112, 56);
LC_FIELD(ProofRequest3, ImpositionSettings, 168, 40);
LC_FIELD(ProofRequest3, JDFXml, 208, 4);
LC_FIELD(ProofRequest3, PDFId, 212, 4);
LC_SIZE(ProofRequest3, 216);

/* ProofRequest, API protocol versions 4 and 5 (224 bytes). */
LC_REQUEST_HEAD(ProofRequest4);
LC_FORM(ProofRequest4, ProofSettings, ProofSettingsB);
LC_FORM(ProofRequest4, ColorSettings, ColorSettingsB);
// 24 + 80 = 104, against 24 + 72 = 96 in version 3: the larger ProofSettingsB moves this and all
// later fields by 8.
LC_FIELD(ProofRequest4, CaptionSettings, 104, 16);
LC_FIELD(ProofRequest4, ColorSettings, 120, 56);
LC_FIELD(ProofRequest4, ImpositionSettings, 176, 40);
LC_FIELD(ProofRequest4, JDFXml, 216, 4);
LC_FIELD(ProofRequest4, PDFId, 220, 4);
LC_SIZE(ProofRequest4, 224);

/* ProofRequest, API protocol version 6: the fields end at 276; the doubles inside make the
 * struct 280 bytes (a host array of these records has a 280-byte stride). */
LC_REQUEST_HEAD(ProofRequest6);
LC_FORM(ProofRequest6, ProofSettings, ProofSettingsB);
LC_FORM(ProofRequest6, ColorSettings, ColorSettingsC);
LC_FIELD(ProofRequest6, CaptionSettings, 104, 16);
// Form C takes 80 bytes instead of the 56 of form B, so the fields after it move by 24,
// ImpositionSettings from 176 to 200.
LC_FIELD(ProofRequest6, ColorSettings, 120, 80);
LC_FIELD(ProofRequest6, ImpositionSettings, 200, 40);
LC_FIELD(ProofRequest6, JDFXml, 240, 4);
LC_FIELD(ProofRequest6, PDFId, 244, 4);
LC_FIELD(ProofRequest6, WorkflowId, 248, 16);
LC_FIELD(ProofRequest6, ElementIndex, 264, 4);
LC_FIELD(ProofRequest6, nJobTicketEntries, 268, 4);
LC_FIELD(ProofRequest6, pJobTicketEntries, 272, 4);
// The end is checked apart from the size because the last 4 bytes are padding here but a field in
// version 7. Code that reads a version 6 record must not expect a value at 276.
LC_END(ProofRequest6, pJobTicketEntries, 276);
LC_SIZE(ProofRequest6, 280);

/* ProofRequest, API protocol version 7 (280 bytes). */
LC_REQUEST_HEAD(ProofRequest7);
LC_FORM(ProofRequest7, ProofSettings, ProofSettingsB);
LC_FORM(ProofRequest7, ColorSettings, ColorSettingsC);
LC_FIELD(ProofRequest7, CaptionSettings, 104, 16);
LC_FIELD(ProofRequest7, ColorSettings, 120, 80);
LC_FIELD(ProofRequest7, ImpositionSettings, 200, 40);
LC_FIELD(ProofRequest7, JDFXml, 240, 4);
LC_FIELD(ProofRequest7, PDFId, 244, 4);
LC_FIELD(ProofRequest7, WorkflowId, 248, 16);
LC_FIELD(ProofRequest7, ElementIndex, 264, 4);
LC_FIELD(ProofRequest7, nJobTicketEntries, 268, 4);
LC_FIELD(ProofRequest7, pJobTicketEntries, 272, 4);
// This field takes the tail padding of version 6. Both records are 280 bytes, so a size comparison
// cannot tell whether the field is there.
LC_FIELD(ProofRequest7, JobTicketFile, 276, 4);
LC_SIZE(ProofRequest7, 280);

/* ProofRequest, API protocol version 8 (304 bytes). */
LC_REQUEST_HEAD(ProofRequest8);
LC_FORM(ProofRequest8, ProofSettings, ProofSettingsC);
LC_FORM(ProofRequest8, ColorSettings, ColorSettingsC);
// 24 + 104 = 128: form C of the settings is 24 bytes larger than form B, which moves this and all
// later fields by 24 and the total from 280 to 304.
LC_FIELD(ProofRequest8, CaptionSettings, 128, 16);
LC_FIELD(ProofRequest8, ColorSettings, 144, 80);
LC_FIELD(ProofRequest8, ImpositionSettings, 224, 40);
LC_FIELD(ProofRequest8, JDFXml, 264, 4);
LC_FIELD(ProofRequest8, PDFId, 268, 4);
LC_FIELD(ProofRequest8, WorkflowId, 272, 16);
LC_FIELD(ProofRequest8, ElementIndex, 288, 4);
LC_FIELD(ProofRequest8, nJobTicketEntries, 292, 4);
LC_FIELD(ProofRequest8, pJobTicketEntries, 296, 4);
LC_FIELD(ProofRequest8, JobTicketFile, 300, 4);
LC_SIZE(ProofRequest8, 304);

/* ProofRequest, API protocol versions 9 and 10 (304 bytes). */
LC_REQUEST_HEAD(ProofRequest9);
// The form of ProofSettings is the only difference from version 8 in these checks. Forms C and D
// have equal sizes, so all offsets below match version 8 and only this type check would notice the
// wrong form.
LC_FORM(ProofRequest9, ProofSettings, ProofSettingsD);
LC_FORM(ProofRequest9, ColorSettings, ColorSettingsC);
LC_FIELD(ProofRequest9, CaptionSettings, 128, 16);
LC_FIELD(ProofRequest9, ColorSettings, 144, 80);
LC_FIELD(ProofRequest9, ImpositionSettings, 224, 40);
LC_FIELD(ProofRequest9, JDFXml, 264, 4);
LC_FIELD(ProofRequest9, PDFId, 268, 4);
LC_FIELD(ProofRequest9, WorkflowId, 272, 16);
LC_FIELD(ProofRequest9, ElementIndex, 288, 4);
LC_FIELD(ProofRequest9, nJobTicketEntries, 292, 4);
LC_FIELD(ProofRequest9, pJobTicketEntries, 296, 4);
LC_FIELD(ProofRequest9, JobTicketFile, 300, 4);
LC_SIZE(ProofRequest9, 304);

/* Image data record (20 bytes). */
LC_FIELD(ImageData, pData, 0, 4);
LC_FIELD(ImageData, nWidth, 4, 4);
LC_FIELD(ImageData, nRows, 8, 4);
LC_FIELD(ImageData, nRowStride, 12, 4);
LC_FIELD(ImageData, nPlaneStride, 16, 4);
LC_SIZE(ImageData, 20);

/* Separation information records (12 bytes, versions 9 and 10). */
LC_FIELD(SeparationInfo9, sColorName, 0, 4);
LC_FIELD(SeparationInfo9, nScreens, 4, 4);
LC_FIELD(SeparationInfo9, pScreens, 8, 4);
LC_SIZE(SeparationInfo9, 12);
// The version 10 record has the same 12 bytes but is a type of its own. The screen records do
// differ in size, 24 against 32 bytes, so an array of one cannot be walked with the type of the
// other.
LC_FIELD(SeparationInfo10, sColorName, 0, 4);
LC_FIELD(SeparationInfo10, nScreens, 4, 4);
LC_FIELD(SeparationInfo10, pScreens, 8, 4);
LC_SIZE(SeparationInfo10, 12);

/* Screen records: version 9 (24 bytes) is the first 24 bytes of version 10 (32 bytes). */
LC_FIELD(ScreenInfo9, sScreenSystem, 0, 4);
LC_FIELD(ScreenInfo9, dAngle, 8, 8);
LC_FIELD(ScreenInfo9, dRuling, 16, 8);
LC_SIZE(ScreenInfo9, 24);
LC_FIELD(ScreenInfo10, sScreenSystem, 0, 4);
LC_FIELD(ScreenInfo10, dAngle, 8, 8);
LC_FIELD(ScreenInfo10, dRuling, 16, 8);
LC_FIELD(ScreenInfo10, sCurveName, 24, 4);
// The flag ends at 29, and the 8-byte alignment of the doubles rounds the record up to 32.
LC_FIELD(ScreenInfo10, bIsAM, 28, 1);
LC_SIZE(ScreenInfo10, 32);

/* ---- Exports: each with its parameter types and its number of 4-byte argument words ---- */

#define LC_NARGS(...) LC_NARGS_(__VA_ARGS__, 4, 3, 2, 1, 0)
// The arguments push the trailing 4, 3, 2, 1, 0 to the right, and n is whatever lands in fifth
// place. Two arguments give x, y, 4, 3, 2, so the result is 2. This works for one to four
// arguments; with five, the fifth argument itself would come out.
#define LC_NARGS_(a, b, c, d, n, ...) n
// Pasting takes two steps because operands of ## are not expanded. LC_CAT first lets LC_NARGS
// become a number, then LC_CAT_ forms a name such as LC_BYTES2.
#define LC_CAT(a, b) LC_CAT_(a, b)
#define LC_CAT_(a, b) a##b
#define LC_BYTES1(a) sizeof(a)
#define LC_BYTES2(a, b) (sizeof(a) + sizeof(b))
#define LC_BYTES3(a, b, c) (sizeof(a) + sizeof(b) + sizeof(c))
#define LC_BYTES4(a, b, c, d) (sizeof(a) + sizeof(b) + sizeof(c) + sizeof(d))
// LC_BYTES(TAVRIN_HPROOF, uint32_t, const void*) becomes LC_BYTES3 and adds 4 + 4 + 4 = 12. These
// are plain sizes, without the widening a small argument gets in a call, so they match the
// argument words only while each parameter type is a multiple of 4 bytes, as in the exports below.
#define LC_BYTES(...) LC_CAT(LC_BYTES, LC_NARGS(__VA_ARGS__))(__VA_ARGS__)

/* Declares the expected type of an export and checks its argument words; the function below
 * assigns each export to its expected type, which fails to compile on any difference. */
#define LC_EXPORT(name, words, ...)                               \
    typedef TAVRIN_RESULT(TAVRIN_CALL* name##_type)(__VA_ARGS__); \
    LC_ASSERT(LC_BYTES(__VA_ARGS__) == 4 * (words), #name " takes " #words " words")

// A parameter list of void has no type to measure, so these two are declared without the macro and
// its word count. The names still need the _type ending, from which LC_TAKE finds them.
typedef TAVRIN_RESULT(TAVRIN_CALL* TAVRIN_Initialize_type)(void);
typedef TAVRIN_RESULT(TAVRIN_CALL* TAVRIN_Shutdown_type)(void);
LC_EXPORT(TAVRIN_GetVersionList, 1, VersionList**);
LC_EXPORT(TAVRIN_ReleaseVersionList, 1, VersionList*);
// The GUID is passed by value, so this single parameter takes 16 bytes, or 4 words.
LC_EXPORT(TAVRIN_SetProtocolVersion, 4, TAVRIN_GUID);
LC_EXPORT(TAVRIN_SetLoggingCallback, 2, TAVRIN_LOGGING_CALLBACK, void*);
LC_EXPORT(TAVRIN_GetLoggingCallback, 1, TAVRIN_LOGGING_CALLBACK*);
LC_EXPORT(TAVRIN_SetLoggingFlags, 1, uint32_t);
LC_EXPORT(TAVRIN_GetLoggingFlags, 1, uint32_t*);
LC_EXPORT(TAVRIN_GetErrorMessage, 3, TAVRIN_RESULT, char16_t*, uint32_t);
LC_EXPORT(TAVRIN_GetLanguageList, 1, LanguageList**);
LC_EXPORT(TAVRIN_ReleaseLanguageList, 1, LanguageList*);
LC_EXPORT(TAVRIN_SetLanguage, 1, const char16_t*);
LC_EXPORT(TAVRIN_GetProoferList, 1, ProoferList**);
LC_EXPORT(TAVRIN_GetFilteredProoferList, 2, uint32_t, ProoferList**);
LC_EXPORT(TAVRIN_ReleaseProoferList, 1, ProoferList*);
LC_EXPORT(TAVRIN_StartProoferMonitor, 1, const char16_t*);
LC_EXPORT(TAVRIN_StopProoferMonitor, 1, const char16_t*);
LC_EXPORT(TAVRIN_SetProoferChangedCallback, 2, TAVRIN_PROOFER_CALLBACK, void*);
LC_EXPORT(TAVRIN_GetProoferChangedCallback, 1, TAVRIN_PROOFER_CALLBACK*);
LC_EXPORT(TAVRIN_SetProoferRemovedCallback, 2, TAVRIN_PROOFER_CALLBACK, void*);
LC_EXPORT(TAVRIN_GetProoferRemovedCallback, 1, TAVRIN_PROOFER_CALLBACK*);
LC_EXPORT(TAVRIN_GetProoferCapabilities, 2, const char16_t*, ProoferCapabilities**);
LC_EXPORT(TAVRIN_ReleaseProoferCapabilities, 1, ProoferCapabilities*);
LC_EXPORT(TAVRIN_SetProfileCachePath, 1, const char16_t*);
// The request is a const void*, so the compiler accepts a pointer to any of the ProofRequest
// layouts. That host and library agree on its fields rests on the tables above.
LC_EXPORT(TAVRIN_CreateProofRequest, 2, const void*, TAVRIN_HPROOF*);
LC_EXPORT(TAVRIN_StartSeparation, 1, TAVRIN_HPROOF);
LC_EXPORT(TAVRIN_SendImageData, 2, TAVRIN_HPROOF, const ImageData*);
LC_EXPORT(TAVRIN_SendImageFile, 2, TAVRIN_HPROOF, const char16_t*);
LC_EXPORT(TAVRIN_EndProofRequest, 1, TAVRIN_HPROOF);
LC_EXPORT(TAVRIN_CorvaneEndProofRequest, 3, TAVRIN_HPROOF, uint32_t, const void*);
LC_EXPORT(TAVRIN_AbortProofRequest, 1, TAVRIN_HPROOF);
LC_EXPORT(TAVRIN_GetProofGUID, 2, TAVRIN_HPROOF, TAVRIN_GUID*);
// 4 + 16 + 4 + 4 = 28 bytes make 7 words from four parameters, the most LC_NARGS can count. An
// export with five would need the macros extended.
LC_EXPORT(TAVRIN_GetProofStatus, 7, const char16_t*, TAVRIN_GUID, ProofStatus*, uint32_t*);

/* The callbacks: (context, level, text) and (context, proofer name). */
typedef void(TAVRIN_CALL* lc_logging_callback)(void*, int32_t, const char16_t*);
typedef void(TAVRIN_CALL* lc_proofer_callback)(void*, const char16_t*);

#endif /* 32-bit target */

/* Referenced, never called: the assignments below fail to compile when an export is
 * missing or its declaration differs from the expected type. */
void tavrin_layout_check_exports(void);
// On a 64-bit target the body is empty, because the expected types are declared only in the 32-bit
// part.
void tavrin_layout_check_exports(void) {
#if UINTPTR_MAX == 0xFFFFFFFFu
// The braces give each lc_check its own scope, so the name can be used again for the next export,
// and the cast to void avoids a warning about an unused variable. The macro expands to a complete
// block, so its uses need no semicolon.
#define LC_TAKE(name)                \
    {                                \
        name##_type lc_check = name; \
        (void)lc_check;              \
    }
    LC_TAKE(TAVRIN_Initialize)
    LC_TAKE(TAVRIN_Shutdown)
    LC_TAKE(TAVRIN_GetVersionList)
    LC_TAKE(TAVRIN_ReleaseVersionList)
    LC_TAKE(TAVRIN_SetProtocolVersion)
    LC_TAKE(TAVRIN_SetLoggingCallback)
    LC_TAKE(TAVRIN_GetLoggingCallback)
    LC_TAKE(TAVRIN_SetLoggingFlags)
    LC_TAKE(TAVRIN_GetLoggingFlags)
    LC_TAKE(TAVRIN_GetErrorMessage)
    LC_TAKE(TAVRIN_GetLanguageList)
    LC_TAKE(TAVRIN_ReleaseLanguageList)
    LC_TAKE(TAVRIN_SetLanguage)
    LC_TAKE(TAVRIN_GetProoferList)
    LC_TAKE(TAVRIN_GetFilteredProoferList)
    LC_TAKE(TAVRIN_ReleaseProoferList)
    LC_TAKE(TAVRIN_StartProoferMonitor)
    LC_TAKE(TAVRIN_StopProoferMonitor)
    LC_TAKE(TAVRIN_SetProoferChangedCallback)
    LC_TAKE(TAVRIN_GetProoferChangedCallback)
    LC_TAKE(TAVRIN_SetProoferRemovedCallback)
    LC_TAKE(TAVRIN_GetProoferRemovedCallback)
    LC_TAKE(TAVRIN_GetProoferCapabilities)
    LC_TAKE(TAVRIN_ReleaseProoferCapabilities)
    LC_TAKE(TAVRIN_SetProfileCachePath)
    LC_TAKE(TAVRIN_CreateProofRequest)
    LC_TAKE(TAVRIN_StartSeparation)
    LC_TAKE(TAVRIN_SendImageData)
    LC_TAKE(TAVRIN_SendImageFile)
    LC_TAKE(TAVRIN_EndProofRequest)
    LC_TAKE(TAVRIN_CorvaneEndProofRequest)
    LC_TAKE(TAVRIN_AbortProofRequest)
    LC_TAKE(TAVRIN_GetProofGUID)
    LC_TAKE(TAVRIN_GetProofStatus) {
        // The null value only carries a type: the cast gives it the header's callback type, which
        // must then fit the type written out above. A bare 0 would convert to any pointer type and
        // check nothing.
        lc_logging_callback lc_log = (TAVRIN_LOGGING_CALLBACK)0;
        lc_proofer_callback lc_proofer = (TAVRIN_PROOFER_CALLBACK)0;
        (void)lc_log;
        (void)lc_proofer;
    }
#endif
}

/* The result macros on the results a host sees: the first failure after loading with code
 * 1001 is 0x800003E9, the second 0x800103E9; the event number wraps after 32767. */
LC_ASSERT(!TAVRIN_FAILED(TAVRIN_SUCCESS) && TAVRIN_SUCCEEDED(TAVRIN_SUCCESS), "success");
LC_ASSERT(TAVRIN_FAILED(0x800003E9u) && !TAVRIN_SUCCEEDED(0x800003E9u), "a failure");
// 0x800103E9 splits into the top bit, which marks a failure, the event number 1 in the 15 bits
// below it, and the code 0x03E9 = 1001 in the low 16 bits.
LC_ASSERT(TAVRIN_ERROR_CODE(0x800103E9u) == TAVRIN_E_INVALID_ARGUMENT, "code of a failure");
LC_ASSERT(TAVRIN_EVENT_NUMBER(0x800103E9u) == 1, "event number of a failure");
// All bits above the code are set here. The answer has to be 0x7FFF and not 0xFFFF, so the failure
// bit must stay out of the event number; the next check shows that the event bits stay out of the
// code.
LC_ASSERT(TAVRIN_EVENT_NUMBER(0xFFFF0000u | TAVRIN_E_NOT_FOUND) == 0x7FFF, "last event number");
LC_ASSERT(TAVRIN_ERROR_CODE(0xFFFF0000u | TAVRIN_E_NOT_FOUND) == 1003, "code beside it");

/* The settings table expands in C as in C++: twelve settings. */
#define LC_COUNT_SETTING(...) +1
// Each row of the table expands to +1, whatever its columns, so the compiler sees 0 +1 +1 and so
// on and compares the sum. A new setting has to be added to both tables and to both counts here.
LC_ASSERT((0 TAVRIN_SETTINGS(LC_COUNT_SETTING)) == 14, "fourteen settings");
LC_ASSERT((0 TAVRIN_SETTING_LIMITS(LC_COUNT_SETTING)) == 14, "limits for the fourteen settings");

#ifdef __cplusplus
/* The API protocol version constants against the GUID texts hosts and controllers know. */
namespace {
// The GUID texts below mix both cases, as in 4fec and BF1364692C35, so 'f' and 'F' both give 15. A
// character outside 0 to 9 and a to f is taken as an upper-case digit without a test, so the texts
// have to be well formed.
constexpr uint32_t HexDigit(char c) {
    return c >= '0' && c <= '9'   ? uint32_t(c - '0')
           : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
                                  : uint32_t(c - 'A' + 10);
}
// Works from the left, multiplying by 16 for each digit: CD71 goes 12, 205, 3287, 52593, which is
// 0xCD71. Eight digits fill the 32 bits exactly; with more, the leading ones would be lost.
constexpr uint32_t Hex(const char* s, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 16 + HexDigit(s[i]);
    return v;
}
/* text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" */
constexpr bool SameGuid(const TAVRIN_GUID& g, const char* text) {
    // Position 0 is the brace, so the first group starts at 1. Its 8 digits and a dash put the
    // second group at 10, and 4 digits and a dash put the third at 15.
    if (g.Data1 != Hex(text + 1, 8) || g.Data2 != Hex(text + 10, 4) || g.Data3 != Hex(text + 15, 4))
        return false;
    // The start of the two digits of each Data4 byte. The step from 22 to 25 jumps over the last
    // dash: for version 2, position 20 gives B3, 22 gives ED and 25 gives 6C.
    const int at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i)
        if (g.Data4[i] != Hex(text + at[i], 2))
            return false;
    return true;
}
// The initializer macro is tested through a constant of its own, beside TAVRIN_PROTOCOL_VERSION_2,
// so the two spellings of version 2 cannot drift apart.
constexpr TAVRIN_GUID kVersion2Init = TAVRIN_PROTOCOL_VERSION_2_INIT;
static_assert(SameGuid(kVersion2Init, "{3332DBA3-CD71-4421-B3ED-6C4B0D9BDE05}"), "version 2");
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_2, "{3332DBA3-CD71-4421-B3ED-6C4B0D9BDE05}"),
              "version 2");
// static_assert takes only constant expressions, so the header has to define these constants with
// values the C++ compiler can read while compiling.
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_3, "{49CF530C-4505-4fec-B155-BF1364692C35}"),
              "version 3");
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_4, "{6C4FE892-25FA-4185-AF6E-99302D583820}"),
              "version 4");
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_5, "{E01E36B6-F7E9-47aa-9722-176BA201929C}"),
              "version 5");
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_6, "{D7EF826F-22F5-43e9-BBB4-4D2C38518A34}"),
              "version 6");
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_7, "{EBDCD738-F09F-47bc-884E-09A865F2A3FF}"),
              "version 7");
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_8, "{A6067316-A19E-4bf9-BA6B-17AE433E8A30}"),
              "version 8");
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_9, "{DA0573BB-7336-4e0f-AFA6-EE6D164BEBA6}"),
              "version 9");
static_assert(SameGuid(TAVRIN_PROTOCOL_VERSION_10, "{3273E780-FBF7-4b98-8A05-C24ADFCBB895}"),
              "version 10");
}  // namespace
#endif
