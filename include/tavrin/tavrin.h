/*
 * tavrin.h -- interface of libtavrin, the network colour proofing client library.
 *
 * A print-preparation host (a digital front end) loads libtavrin.so and calls the
 * TAVRIN_ functions declared here to find proofers on the local network, read what they
 * can do, send proofs to them and follow each proof until it is printed.
 *
 * A typical session:
 *
 *     TAVRIN_SetProtocolVersion(TAVRIN_PROTOCOL_VERSION_10);   (optional: 10 is the default)
 *     TAVRIN_Initialize();
 *     TAVRIN_GetProoferList(&list);  ...  TAVRIN_ReleaseProoferList(list);
 *     TAVRIN_GetProoferCapabilities(name, &caps);  ...  TAVRIN_ReleaseProoferCapabilities(caps);
 *     TAVRIN_CreateProofRequest(&request, &proof);
 *     TAVRIN_SendImageData(proof, &band);  (once per band of rows)
 *     TAVRIN_EndProofRequest(proof);
 *     TAVRIN_GetProofStatus(name, guid, &status, &percent);  (until printed)
 *     TAVRIN_Shutdown();
 *
 * Conventions that hold for every function:
 *  - Every function returns a TAVRIN_RESULT: 0 on success, otherwise a failure code with
 *    bit 31 set, bits 30..16 numbering the failure event and bits 15..0 the error code.
 *    TAVRIN_GetErrorMessage() returns the full text of a failure, once.
 *  - Texts are NUL-terminated UTF-16 (char16_t). A null text pointer inside a record the
 *    host passes in counts as an empty text.
 *  - Parameter names tell the direction: in_ is read by the library, out_ is written by it
 *    (and only on success).
 *
 * Ownership:
 *  - Records returned through an out_ pointer (VersionList, LanguageList, ProoferList,
 *    ProoferCapabilities) are single blocks of memory that belong to the library: the host
 *    only reads them and hands them back with the matching TAVRIN_Release... call. Proofer
 *    lists and capabilities records still held at TAVRIN_Shutdown are freed by it; the host
 *    must not touch them afterwards. The VersionList lives as long as the library.
 *  - Records the host passes in (ProofRequest..., ImageData, SeparationInfo...) belong to the
 *    host and are only read during the call; the library keeps no pointer into them.
 *  - A proof handle (TAVRIN_HPROOF) is valid from TAVRIN_CreateProofRequest until the call
 *    that ends the proof (TAVRIN_EndProofRequest, TAVRIN_AbortProofRequest, or a successful
 *    TAVRIN_CorvaneEndProofRequest).
 *
 * Threading:
 *  - The functions may be called from any host thread, except that nothing else may run
 *    while TAVRIN_Initialize or TAVRIN_Shutdown runs. Calls for one proof handle must not
 *    overlap; different proofs may be driven from different threads at the same time.
 *  - Callbacks run on library threads (the proofer callbacks only on one "Callback" thread,
 *    one at a time; log lines on any thread, concurrently). No library lock is held while a
 *    callback runs, so a callback may call these functions. Callbacks must be thread-safe and
 *    must not throw or unwind.
 *  - Proof calls block: TAVRIN_CreateProofRequest until the proofer has accepted the
 *    request, data calls until the data was taken, ending calls until the proof was sent off.
 *
 * Record layouts: the records keep the layout they have for 32-bit hosts of earlier releases
 * (fixed-width fields, 1-byte booleans, 8-byte aligned doubles, 4-byte pointers); on 64-bit
 * hosts the same declarations hold with 8-byte pointers. Which layout of the proof request
 * and capabilities records applies follows the API protocol version the host selected with
 * TAVRIN_SetProtocolVersion.
 *
 * This header compiles as C11 and as C++.
 */
#ifndef TAVRIN_TAVRIN_H
#define TAVRIN_TAVRIN_H

#include <stdint.h>

#ifdef __cplusplus
#include <uchar.h>
#define TAVRIN_EXTERN_C extern "C"
#else
#include <stdalign.h>
#include <stdbool.h>
#include <uchar.h>
#define TAVRIN_EXTERN_C
#endif

/* Calling convention of every export and callback: stdcall on 32-bit Windows, the
 * platform's default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define TAVRIN_CALL __stdcall
#else
#define TAVRIN_CALL
#endif

/* Marks the exported functions. */
#if defined(TAVRIN_BUILDING_LIBRARY)
#define TAVRIN_API TAVRIN_EXTERN_C __attribute__((visibility("default")))
#else
#define TAVRIN_API TAVRIN_EXTERN_C
#endif

/* 8-byte alignment of doubles inside records, also on i386 where the ABI gives 4. */
#ifdef __cplusplus
#define TAVRIN_ALIGN8 alignas(8)
#else
#define TAVRIN_ALIGN8 _Alignas(8)
#endif

/* ======================================================================================
 * Basic types
 * ====================================================================================== */

/* Result of every export: 0 for success, else bit 31 | event << 16 | error code.
 *
 *     TAVRIN_RESULT r = TAVRIN_StartProoferMonitor(name);
 *     if (TAVRIN_FAILED(r) && TAVRIN_ERROR_CODE(r) == TAVRIN_E_NOT_FOUND) ...
 *
 * The event number counts the library's failures (15 bits, wrapping to 0), so two failures
 * with the same code give different results; TAVRIN_GetErrorMessage takes the whole result. */
typedef uint32_t TAVRIN_RESULT;
#define TAVRIN_SUCCESS ((TAVRIN_RESULT)0)
/* True for a failure result (bit 31 set), false for TAVRIN_SUCCESS. */
#define TAVRIN_FAILED(result) (((uint32_t)(result)&0x80000000u) != 0)
/* True for TAVRIN_SUCCESS. */
#define TAVRIN_SUCCEEDED(result) (!TAVRIN_FAILED(result))
/* The error code (one of the TAVRIN_E_ codes below, or a controller's own number) of a
 * failure result. */
#define TAVRIN_ERROR_CODE(result) ((uint32_t)(result)&0xFFFFu)
/* The failure event number (0..32767) of a failure result. */
#define TAVRIN_EVENT_NUMBER(result) (((uint32_t)(result) >> 16) & 0x7FFFu)

/* Error codes (TAVRIN_ERROR_CODE of a failure result). The text of a failure, with the
 * names and values it concerns, comes from TAVRIN_GetErrorMessage. The numbers 1012, 1032,
 * 1035 and 1039 are not used. */
#define TAVRIN_E_GENERAL 1000u              /* general failure; the message says what failed */
#define TAVRIN_E_INVALID_ARGUMENT 1001u     /* invalid argument, or a call not allowed now */
#define TAVRIN_E_UNSUPPORTED_PROTOCOL 1002u /* the API protocol version GUID is not supported */
#define TAVRIN_E_NOT_FOUND 1003u            /* proofer or controller not found, or unresolved */
#define TAVRIN_E_SOCKET_CREATE 1004u        /* a socket could not be created */
#define TAVRIN_E_SOCKET_BIND 1005u          /* a socket could not be bound */
#define TAVRIN_E_CONNECT 1006u              /* server address unknown, or connection failed */
#define TAVRIN_E_SEND 1007u                 /* sending failed */
#define TAVRIN_E_SOCKOPT_GET 1008u          /* socket settings could not be read */
#define TAVRIN_E_SOCKOPT_SET 1009u          /* socket settings could not be set */
#define TAVRIN_E_CONNECTION_CLOSED 1010u    /* the server closed the connection */
#define TAVRIN_E_RECEIVE 1011u              /* receiving failed */
#define TAVRIN_E_OUT_OF_MEMORY 1013u        /* out of memory, or a received message too large */
#define TAVRIN_E_INVALID_FORMAT 1014u       /* invalid response format, or XML not well formed */
#define TAVRIN_E_THREAD_CREATE 1015u        /* a thread could not be created */
#define TAVRIN_E_EVENT_CREATE 1016u         /* an event object could not be created */
#define TAVRIN_E_REGISTRY_KEY 1017u         /* a settings key could not be created */
#define TAVRIN_E_MEDIA_SAVE 1018u           /* a media configuration could not be saved */
#define TAVRIN_E_WAIT_FAILED 1019u          /* waiting for an internal event failed */
#define TAVRIN_E_TIMEOUT 1020u              /* no response or discovery in time */
#define TAVRIN_E_INVALID_PROOFER_RESPONSE 1021u /* the proofer sent an invalid response */
#define TAVRIN_E_COMPRESSION_INIT 1022u         /* the data compression could not be initialised */
#define TAVRIN_E_PROFILE_ID 1023u               /* an ICC profile's identifier could not be had */
#define TAVRIN_E_SCREEN_TILES 1024u             /* the screen tiles could not be retrieved */
#define TAVRIN_E_COLOR_TABLE 1025u              /* a colour table could not be had or written */
#define TAVRIN_E_RASTER_ENCODING 1026u          /* encoding the raster data failed */
#define TAVRIN_E_UNKNOWN_WORKFLOW 1027u         /* the workflow type is unknown */
#define TAVRIN_E_UNKNOWN_IMPOSITION 1028u       /* the imposition setting is unknown */
#define TAVRIN_E_UNSUPPORTED_LANGUAGE 1029u     /* the language is not in the language list */
#define TAVRIN_E_UNKNOWN_RENDERING_INTENT 1030u /* the rendering intent is unknown */
#define TAVRIN_E_UNKNOWN_EXCEPTION 1031u        /* an unexpected internal error */
#define TAVRIN_E_SYSTEM_ERROR 1033u             /* a system error; the message gives its text */
#define TAVRIN_E_PROOF_STATUS 1034u             /* the proof status could not be retrieved */
#define TAVRIN_E_MEDIA_NOT_CALIBRATED 1036u     /* the media is not calibrated */
#define TAVRIN_E_JOB_ABORTED 1037u              /* the job was aborted at the proofer */
#define TAVRIN_E_UNKNOWN_OVERPRINT 1038u        /* the overprint handling is unknown */
#define TAVRIN_E_NOT_SUPPORTED 1040u            /* not supported for this kind of proofer */
#define TAVRIN_E_REMOTE_PROOF_FAILED 1041u      /* the remote proof request failed */
#define TAVRIN_E_DISCOVERY_STOPPED 1042u        /* a discovery thread stopped: no more proofers */

/* A GUID in its binary layout (16 bytes). */
typedef struct TAVRIN_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} TAVRIN_GUID;

/* ======================================================================================
 * API protocol versions
 *
 * The version of this interface the host was written for; it selects the layouts of the
 * proof request and capabilities records and which proof calls are allowed. Pass one of
 * these to TAVRIN_SetProtocolVersion. The _INIT macros are the same values as constant
 * initialisers.
 * ====================================================================================== */

/* clang-format off */
#define TAVRIN_PROTOCOL_VERSION_2_INIT /* {3332DBA3-CD71-4421-B3ED-6C4B0D9BDE05} */ \
    {0x3332DBA3u, 0xCD71u, 0x4421u, {0xB3u, 0xEDu, 0x6Cu, 0x4Bu, 0x0Du, 0x9Bu, 0xDEu, 0x05u}}
#define TAVRIN_PROTOCOL_VERSION_3_INIT /* {49CF530C-4505-4FEC-B155-BF1364692C35} */ \
    {0x49CF530Cu, 0x4505u, 0x4FECu, {0xB1u, 0x55u, 0xBFu, 0x13u, 0x64u, 0x69u, 0x2Cu, 0x35u}}
#define TAVRIN_PROTOCOL_VERSION_4_INIT /* {6C4FE892-25FA-4185-AF6E-99302D583820} */ \
    {0x6C4FE892u, 0x25FAu, 0x4185u, {0xAFu, 0x6Eu, 0x99u, 0x30u, 0x2Du, 0x58u, 0x38u, 0x20u}}
#define TAVRIN_PROTOCOL_VERSION_5_INIT /* {E01E36B6-F7E9-47AA-9722-176BA201929C} */ \
    {0xE01E36B6u, 0xF7E9u, 0x47AAu, {0x97u, 0x22u, 0x17u, 0x6Bu, 0xA2u, 0x01u, 0x92u, 0x9Cu}}
#define TAVRIN_PROTOCOL_VERSION_6_INIT /* {D7EF826F-22F5-43E9-BBB4-4D2C38518A34} */ \
    {0xD7EF826Fu, 0x22F5u, 0x43E9u, {0xBBu, 0xB4u, 0x4Du, 0x2Cu, 0x38u, 0x51u, 0x8Au, 0x34u}}
#define TAVRIN_PROTOCOL_VERSION_7_INIT /* {EBDCD738-F09F-47BC-884E-09A865F2A3FF} */ \
    {0xEBDCD738u, 0xF09Fu, 0x47BCu, {0x88u, 0x4Eu, 0x09u, 0xA8u, 0x65u, 0xF2u, 0xA3u, 0xFFu}}
#define TAVRIN_PROTOCOL_VERSION_8_INIT /* {A6067316-A19E-4BF9-BA6B-17AE433E8A30} */ \
    {0xA6067316u, 0xA19Eu, 0x4BF9u, {0xBAu, 0x6Bu, 0x17u, 0xAEu, 0x43u, 0x3Eu, 0x8Au, 0x30u}}
#define TAVRIN_PROTOCOL_VERSION_9_INIT /* {DA0573BB-7336-4E0F-AFA6-EE6D164BEBA6} */ \
    {0xDA0573BBu, 0x7336u, 0x4E0Fu, {0xAFu, 0xA6u, 0xEEu, 0x6Du, 0x16u, 0x4Bu, 0xEBu, 0xA6u}}
#define TAVRIN_PROTOCOL_VERSION_10_INIT /* {3273E780-FBF7-4B98-8A05-C24ADFCBB895} */ \
    {0x3273E780u, 0xFBF7u, 0x4B98u, {0x8Au, 0x05u, 0xC2u, 0x4Au, 0xDFu, 0xCBu, 0xB8u, 0x95u}}
/* clang-format on */

#ifdef __cplusplus
#define TAVRIN_GUID_CONSTANT static constexpr TAVRIN_GUID
#else
#define TAVRIN_GUID_CONSTANT static const TAVRIN_GUID
#endif
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_2 = TAVRIN_PROTOCOL_VERSION_2_INIT;
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_3 = TAVRIN_PROTOCOL_VERSION_3_INIT;
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_4 = TAVRIN_PROTOCOL_VERSION_4_INIT;
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_5 = TAVRIN_PROTOCOL_VERSION_5_INIT;
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_6 = TAVRIN_PROTOCOL_VERSION_6_INIT;
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_7 = TAVRIN_PROTOCOL_VERSION_7_INIT;
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_8 = TAVRIN_PROTOCOL_VERSION_8_INIT;
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_9 = TAVRIN_PROTOCOL_VERSION_9_INIT;
/* The default, in force until the host selects another. */
TAVRIN_GUID_CONSTANT TAVRIN_PROTOCOL_VERSION_10 = TAVRIN_PROTOCOL_VERSION_10_INIT;

/* The versions the host may select: the nine GUIDs of versions 2 to 10, in that order. */
typedef struct VersionList {
    uint32_t nVersions;           /* number of entries */
    const TAVRIN_GUID* pVersions; /* nVersions GUIDs */
} VersionList;

/* ======================================================================================
 * Logging
 * ====================================================================================== */

/* Logging flags (bits of the mask set with TAVRIN_SetLoggingFlags; a "DebugFlags" setting
 * replaces the mask again whenever the library's settings change). */
#define TAVRIN_LOG_FLAG_ERROR 0x01u     /* failure lines */
#define TAVRIN_LOG_FLAG_WARNING 0x02u   /* warnings */
#define TAVRIN_LOG_FLAG_INFO 0x04u      /* information */
#define TAVRIN_LOG_FLAG_DEBUG 0x08u     /* debug lines */
#define TAVRIN_LOG_FLAG_VERBOSE 0x10u   /* more detail in debug and trace lines */
#define TAVRIN_LOG_FLAG_API_TRACE 0x20u /* entry and exit of every export */
#define TAVRIN_LOG_FLAG_TRACE_ALL 0x40u /* entry and exit of internal functions */
#define TAVRIN_LOG_FLAGS_DEFAULT 0x2Fu

/* Severity level handed to the logging callback. */
#define TAVRIN_LOG_LEVEL_ERROR 0
#define TAVRIN_LOG_LEVEL_WARNING 1
#define TAVRIN_LOG_LEVEL_INFO 2
#define TAVRIN_LOG_LEVEL_DEBUG 3
#define TAVRIN_LOG_LEVEL_TRACE 4

/* Receives every log line while installed: the context given with it, the severity level
 * and the line (valid only during the call). Called from any library thread. */
typedef void(TAVRIN_CALL* TAVRIN_LOGGING_CALLBACK)(void* in_pContext, int32_t in_nLevel,
                                                   const char16_t* in_sText);

/* ======================================================================================
 * Messages and languages
 * ====================================================================================== */

/* The languages of the message file. One block: this header, the pointer array right after
 * it, then the NUL-terminated language codes (for example "en-US"). */
typedef struct LanguageList {
    uint32_t nLanguages;          /* number of languages, at least 1 */
    const char16_t** ppLanguages; /* nLanguages language codes */
} LanguageList;

/* ======================================================================================
 * Settings
 *
 * The library reads its settings from values under the key TAVRIN_SETTINGS_KEY of the
 * local-machine hive of its settings store (see the README) and reads them again whenever
 * a value under that key changes. A missing value leaves a setting as it is (at first its
 * default). A number is taken from a value of exactly four bytes (little-endian), a text
 * from any value that is not empty (UTF-16 up to the first NUL), whatever the value's type;
 * anything else leaves the setting as it is. Loading the library writes each setting's
 * description as the text value <name>_Comment where that is missing or empty.
 *
 * TAVRIN_SETTINGS(X) expands X(tag, name, kind, default, description) once per setting, in
 * this order: tag is a short identifier, name the value's name, kind NUMBER (an unsigned
 * 32-bit number) or TEXT, default a number or a string literal, and description the text
 * written beside the value.
 * ====================================================================================== */

#define TAVRIN_SETTINGS_KEY "Software\\Osmor\\TAVRIN\\"

/* clang-format off */
#define TAVRIN_SETTINGS(X)                                                                    \
    X(DebugFlags, "DebugFlags", NUMBER, 0x2f,                                                 \
      "Mask that controls logging verbosity (Default = 0x2f): 1=Error, 2=Warning, 4=Info, "   \
      "8=Debug, 16=Verbose, 32=API trace, 64=Trace all functions")                            \
    X(Workflow, "Workflow", TEXT, "Calibrated",                                               \
      "Workflow of every proof, one of \"NotCalibrated\", \"Calibrated\" or \"Certified\" "   \
      "(case-sensitive; Default = \"Calibrated\")")                                           \
    X(TimeoutShort, "TAVRINTimeoutShort", NUMBER, 10000,                                      \
      "Timeout (in mSec) for short operations (Default = 10000)")                             \
    X(TimeoutLong, "TAVRINTimeoutLong", NUMBER, 60000,                                        \
      "Timeout (in mSec) for long operations (Default = 60000)")                              \
    X(DiscoveryWaitTimeout, "DiscoveryWaitTimeoutMsecs", NUMBER, 30000,                       \
      "Wait period (in mSec) for initial discovery of proofers (Default = 30000)")            \
    X(RetryDelay, "RetryDelay", NUMBER, 30000,                                                \
      "Delay (in mSec) between proof request retries (Default = 30000)")                      \
    X(NumberRetries, "NumberRetries", NUMBER, 4,                                              \
      "Number of times a proof request is retried while the proofer is too busy "             \
      "(Default = 4)")                                                                        \
    X(DiscoveryDisabled, "DiscoveryDisabled", NUMBER, 1,                                      \
      "0=Changes of every discovered proofer are reported, 1=Only changes of monitored "      \
      "proofers are reported; discovery itself always runs (Default = 1)")                    \
    X(ControllerBlacklist, "ControllerBlacklist", TEXT, "",                                   \
      "A case-sensitive list of controllers to ignore during discovery. Separate multiple "   \
      "entries with commas, semi-colons, or colons. (Default = \"\")")                        \
    X(TiffFileName, "TiffFileName", TEXT, "",                                                 \
      "File that a TIFF copy of each proof's image is written to, for debugging "             \
      "(Default = \"\": no copy)")                                                            \
    X(DebugXml, "DebugXml", NUMBER, 0,                                                        \
      "0=Xml logging disabled, 1=Log all XML messages to the DebugXmlTraffic subfolder, "     \
      "2=Also log the raster data messages (Default = 0)")                                    \
    X(LogDiscovery, "LogDiscovery", NUMBER, 0,                                                \
      "0=Discovery logging disabled, 1=Discovery logging enabled (Default = 0)")             \
    X(CompressionEngine, "CompressionEngine", NUMBER, 2,                                      \
      "0=Compress continuous-tone raster data with zlib, 1=Compress it with libdeflate "      \
      "(faster, same data format), 2=Compress it with the library's own row compressor "      \
      "(fastest, same data format). (Default = 2)")                                           \
    X(EncoderThreads, "EncoderThreads", NUMBER, 0,                                            \
      "Threads that compress the continuous-tone raster rows of one band (for protocol-16 "   \
      "proofers: that colour-convert and screen them): 0=As many as the machine has "         \
      "processors, at most 8; 1=Only the thread that hands the data over; 2 to 8=At most "    \
      "that many (same data either way). (Default = 0)")
/* clang-format on */

/* TAVRIN_SETTING_LIMITS(X) expands X(tag, lowest, highest, texts) once per setting, in the
 * order of TAVRIN_SETTINGS: a number setting takes a stored number from lowest to highest,
 * a text setting with texts (a "|"-separated list, compared exactly) only one of those
 * texts; texts "" takes any text. A stored value the setting does not take (out of range,
 * not one of the texts, or a number setting's value that is not four bytes, such as the text
 * "fast") is logged once as a warning naming the value and the one used instead, and leaves
 * the setting as it is (at first its default). */
/* clang-format off */
#define TAVRIN_SETTING_LIMITS(X)                                                              \
    X(DebugFlags, 0, 0x7f, "")                                                                \
    X(Workflow, 0, 0, "NotCalibrated|Calibrated|Certified")                                   \
    X(TimeoutShort, 1, 86400000, "")                                                          \
    X(TimeoutLong, 1, 86400000, "")                                                           \
    X(DiscoveryWaitTimeout, 1, 86400000, "")                                                  \
    X(RetryDelay, 0, 86400000, "")                                                            \
    X(NumberRetries, 0, 1000, "")                                                             \
    X(DiscoveryDisabled, 0, 1, "")                                                            \
    X(ControllerBlacklist, 0, 0, "")                                                          \
    X(TiffFileName, 0, 0, "")                                                                 \
    X(DebugXml, 0, 2, "")                                                                     \
    X(LogDiscovery, 0, 1, "")                                                                 \
    X(CompressionEngine, 0, 2, "")                                                            \
    X(EncoderThreads, 0, 8, "")
/* clang-format on */

/* ======================================================================================
 * Proofers
 * ====================================================================================== */

/* Which names TAVRIN_GetFilteredProoferList lists (every monitored proofer always is). */
#define TAVRIN_PROOFER_LIST_DISCOVERED 0u /* proofers found by discovery */
#define TAVRIN_PROOFER_LIST_PHANTOM 1u    /* proofers reached through remote controllers */
#define TAVRIN_PROOFER_LIST_ALL 2u        /* both */

/* Proofer names. One block: this header, the pointer array right after it, then the
 * NUL-terminated names. A name is the controller's name, or controller "/" proofer. */
typedef struct ProoferList {
    uint32_t nNames;          /* number of names, may be 0 */
    const char16_t** ppNames; /* nNames proofer names */
} ProoferList;

/* Told that a proofer appeared or changed (ProoferChanged), or went away (ProoferRemoved):
 * the context given with the callback and the proofer's name (valid only during the call).
 * Called on the library's "Callback" thread only, one call at a time. */
typedef void(TAVRIN_CALL* TAVRIN_PROOFER_CALLBACK)(void* in_pContext,
                                                   const char16_t* in_sProoferName);

/* One combination of media, ink and screening a proofer is set up for (80 bytes). */
typedef struct MediaConfiguration {
    TAVRIN_GUID guid;               /* identity; named in proof requests */
    const char16_t* friendlyName;   /* display name */
    const char16_t* ink;            /* ink set */
    const char16_t* media;          /* media name */
    const char16_t* screening;      /* screening name */
    bool isCalibrated;              /* calibrated */
    bool isCertified;               /* certified */
    TAVRIN_ALIGN8 double resWidth;  /* horizontal resolution, dots per inch */
    TAVRIN_ALIGN8 double resHeight; /* vertical resolution, dots per inch */
    uint32_t resolutionUnits;       /* always 0 (per inch) */
    bool resFastScanIsWidth;        /* the device's fast scan runs along the width */
    const char16_t* colorSpace;     /* always "CMYK" */
    uint32_t nProfileIds;           /* number of ICC profiles that apply */
    const TAVRIN_GUID* pProfileIds; /* their profileIds (see ICCProfile) */
} MediaConfiguration;

/* A sheet template of a proofer (56 bytes). */
typedef struct Layout {
    TAVRIN_GUID guid;                /* identity; named in proof requests */
    const char16_t* name;            /* display name */
    TAVRIN_ALIGN8 double cellWidth;  /* cell width */
    TAVRIN_ALIGN8 double cellHeight; /* cell height */
    uint32_t units;                  /* TAVRIN_UNITS_...; always inches */
    bool allowTiling;
    bool allowOffset;
    bool allowImpositions;
    bool isCertifiable;
    uint8_t reserved[8]; /* zero */
} Layout;

/* An ICC profile a proofer offers (28 bytes). */
typedef struct ICCProfile {
    TAVRIN_GUID profileId;        /* identity */
    const char16_t* description;  /* display text */
    const char16_t* usageComment; /* empty when not given */
    uint32_t output;              /* 1 for an output profile, else 0 */
} ICCProfile;

/* What a proofer can do, for API protocol versions 3 to 10 (header 68 bytes). One block:
 * this header, its strings, then the arrays, each followed by its entries' strings. */
typedef struct ProoferCapabilities3 {
    const char16_t* fullName;       /* the name the other calls take */
    const char16_t* controllerName; /* controller that drives the proofer */
    const char16_t* prooferType;    /* "MDA", "HALFTONE" or "DOD" */
    const char16_t* product;        /* product name */
    const char16_t* host;           /* controller's host name or address */
    uint32_t port;                  /* TCP port the library talks to */
    bool remote;                    /* reached through a remote controller */
    uint32_t nMediaConfigurations;  /* number of media configurations */
    const MediaConfiguration* pMediaConfigurations;
    uint32_t nLayouts; /* number of layouts */
    const Layout* pLayouts;
    TAVRIN_GUID defaultLayout; /* the layout the controller marks default */
    uint32_t nICCProfiles;     /* number of ICC profiles */
    const ICCProfile* pICCProfiles;
} ProoferCapabilities3;

/* What a proofer can do, for API protocol version 2 (header 64 bytes): as above without
 * the remote flag. */
typedef struct ProoferCapabilities2 {
    const char16_t* fullName;
    const char16_t* controllerName;
    const char16_t* prooferType;
    const char16_t* product;
    const char16_t* host;
    uint32_t port;
    uint32_t nMediaConfigurations;
    const MediaConfiguration* pMediaConfigurations;
    uint32_t nLayouts;
    const Layout* pLayouts;
    TAVRIN_GUID defaultLayout;
    uint32_t nICCProfiles;
    const ICCProfile* pICCProfiles;
} ProoferCapabilities2;

/* The record TAVRIN_GetProoferCapabilities returns: read v2 when API protocol version 2 is
 * selected, v3 for versions 3 to 10. */
typedef union ProoferCapabilities {
    ProoferCapabilities2 v2;
    ProoferCapabilities3 v3;
} ProoferCapabilities;

/* ======================================================================================
 * Proof requests
 *
 * The host describes a proof in the ProofRequest record of the API protocol version it
 * selected: ProofRequest2, ProofRequest3, ProofRequest4 (versions 4 and 5), ProofRequest6,
 * ProofRequest7, ProofRequest8 or ProofRequest9 (versions 9 and 10). Lists are a count
 * followed by a pointer to the first element.
 * ====================================================================================== */

/* Units (TAVRIN_UNITS). */
typedef uint32_t TAVRIN_UNITS;
#define TAVRIN_UNITS_INCHES 0u
#define TAVRIN_UNITS_MILLIMETERS 1u

/* Rendering intent of a profile (TAVRIN_RENDERING_INTENT). */
typedef uint32_t TAVRIN_RENDERING_INTENT;
#define TAVRIN_INTENT_NONE 0u
#define TAVRIN_INTENT_PERCEPTUAL 1u
#define TAVRIN_INTENT_RELATIVE_COLORIMETRIC 2u
#define TAVRIN_INTENT_SATURATION 3u
#define TAVRIN_INTENT_ABSOLUTE_COLORIMETRIC 4u

/* Colour workflow (TAVRIN_WORKFLOW). The library replaces the host's value by its
 * "Workflow" setting. */
typedef uint32_t TAVRIN_WORKFLOW;
#define TAVRIN_WORKFLOW_NOT_CALIBRATED 0u
#define TAVRIN_WORKFLOW_CALIBRATED 1u
#define TAVRIN_WORKFLOW_CERTIFIED 2u

/* Overprint handling (TAVRIN_OVERPRINT). */
typedef uint32_t TAVRIN_OVERPRINT;
#define TAVRIN_OVERPRINT_NONE 0u
#define TAVRIN_OVERPRINT_RASTER 1u
#define TAVRIN_OVERPRINT_VECTOR 2u

/* Imposition style (TAVRIN_WORKSTYLE). */
typedef uint32_t TAVRIN_WORKSTYLE;
#define TAVRIN_WORKSTYLE_SINGLE 0u
#define TAVRIN_WORKSTYLE_WORK_AND_TURN 1u
#define TAVRIN_WORKSTYLE_WORK_AND_TUMBLE 2u
#define TAVRIN_WORKSTYLE_PERFECTOR 3u
#define TAVRIN_WORKSTYLE_SHEETWISE 4u
#define TAVRIN_WORKSTYLE_NONE 5u /* no imposition */

/* Proof settings, form A (versions 2, 3; 72 bytes): no bits per sample (8 is assumed), no
 * separations, no resolution. */
typedef struct ProofSettingsA {
    uint32_t Copies;        /* number of copies */
    TAVRIN_GUID LayoutGuid; /* the layout (sheet template) to print on */
    TAVRIN_ALIGN8 double ScaleFactorWidth;
    TAVRIN_ALIGN8 double ScaleFactorHeight;
    uint32_t ImageWidthPixels; /* size of the raster the host will send */
    uint32_t ImageHeightPixels;
    TAVRIN_ALIGN8 double CellOffsetTop; /* offset of the image in its cell */
    TAVRIN_ALIGN8 double CellOffsetLeft;
    TAVRIN_UNITS CellOffsetUnits;
} ProofSettingsA;

/* Proof settings, form B (versions 4 to 7; 80 bytes): adds the bits per sample. */
typedef struct ProofSettingsB {
    uint32_t Copies;
    TAVRIN_GUID LayoutGuid;
    TAVRIN_ALIGN8 double ScaleFactorWidth;
    TAVRIN_ALIGN8 double ScaleFactorHeight;
    uint32_t ImageWidthPixels;
    uint32_t ImageHeightPixels;
    uint32_t BitsPerSample; /* bits per sample of the raster */
    TAVRIN_ALIGN8 double CellOffsetTop;
    TAVRIN_ALIGN8 double CellOffsetLeft;
    TAVRIN_UNITS CellOffsetUnits;
} ProofSettingsB;

/* Proof settings, form C (version 8; 104 bytes): adds the resolution. The 4 bytes after
 * BitsPerSample are not read. */
typedef struct ProofSettingsC {
    uint32_t Copies;
    TAVRIN_GUID LayoutGuid;
    TAVRIN_ALIGN8 double ScaleFactorWidth;
    TAVRIN_ALIGN8 double ScaleFactorHeight;
    uint32_t ImageWidthPixels;
    uint32_t ImageHeightPixels;
    uint32_t BitsPerSample;
    TAVRIN_ALIGN8 double ResolutionWidth; /* resolution of the raster */
    TAVRIN_ALIGN8 double ResolutionHeight;
    TAVRIN_UNITS ResolutionUnits; /* per inch or per millimetre */
    TAVRIN_ALIGN8 double CellOffsetTop;
    TAVRIN_ALIGN8 double CellOffsetLeft;
    TAVRIN_UNITS CellOffsetUnits;
} ProofSettingsC;

/* Proof settings, form D (versions 9, 10; 104 bytes): adds the number of separations. */
typedef struct ProofSettingsD {
    uint32_t Copies;
    TAVRIN_GUID LayoutGuid;
    TAVRIN_ALIGN8 double ScaleFactorWidth;
    TAVRIN_ALIGN8 double ScaleFactorHeight;
    uint32_t ImageWidthPixels;
    uint32_t ImageHeightPixels;
    uint32_t BitsPerSample;
    uint32_t Separations; /* number of separations; 0xFFFFFFFF: not given */
    TAVRIN_ALIGN8 double ResolutionWidth;
    TAVRIN_ALIGN8 double ResolutionHeight;
    TAVRIN_UNITS ResolutionUnits;
    TAVRIN_ALIGN8 double CellOffsetTop;
    TAVRIN_ALIGN8 double CellOffsetLeft;
    TAVRIN_UNITS CellOffsetUnits;
} ProofSettingsD;

/* What the caption printed with the proof shows (all versions; 16 bytes). */
typedef struct CaptionSettings {
    bool ShowCaption;
    bool ShowProofName;
    bool ShowProoferName;
    bool ShowDFEInfo;
    bool ShowPDFId;
    bool ShowMediaConfig;
    bool ShowProofCreationTime;
    bool ShowCalibrationTime;
    bool ShowProfiles;
    bool ShowDFEConfigName;
    const char16_t* UserNotes; /* free text */
} CaptionSettings;

/* An ICC profile to apply (8 bytes). */
typedef struct ProfileSettings {
    const char16_t* ProfilePath; /* path of the profile; empty when unused */
    TAVRIN_RENDERING_INTENT RenderingIntent;
} ProfileSettings;

/* The host's colour configuration (12 bytes). */
typedef struct DFEConfig {
    const char16_t* Name;
    bool SettingsModifiedFromSavedValues;
    uint32_t LastModified;
} DFEConfig;

/* A spot colour library (8 bytes). */
typedef struct SpotColorLibrary {
    const char16_t* Name;
    uint32_t LastModified;
} SpotColorLibrary;

/* A spot colour (8 bytes). */
typedef struct SpotColor {
    const char16_t* Name;
    const char16_t* Value;
} SpotColor;

/* Colour settings, form A (version 2; 36 bytes). Profiles: entry 0 is the source profile,
 * 1 the target profile, 2 the device link; further entries are ignored. */
typedef struct ColorSettingsA {
    TAVRIN_WORKFLOW Workflow;
    TAVRIN_GUID MediaConfigGuid;   /* the media configuration to print with */
    const char16_t* DFEConfigName; /* name of the host's colour configuration */
    bool ShowControlStrip;
    uint32_t nProfiles;
    const ProfileSettings* pProfiles;
} ColorSettingsA;

/* Colour settings, form B (versions 3 to 5; 56 bytes): one rendering intent for all three
 * profiles, and spot colour libraries by name. */
typedef struct ColorSettingsB {
    TAVRIN_WORKFLOW Workflow;
    TAVRIN_GUID MediaConfigGuid;
    const char16_t* DFEConfigName;
    bool ShowControlStrip;
    bool GraphicsBlackAsBlackOnly;
    bool ImageBlackAsBlackOnly;
    TAVRIN_OVERPRINT OverprintHandling;
    TAVRIN_RENDERING_INTENT RenderingIntent; /* for all three profiles */
    const char16_t* SourceProfilePath;
    const char16_t* TargetProfilePath;
    const char16_t* DeviceLinkPath;
    uint32_t nSpotColorLibraries;
    const char16_t* const* pSpotColorLibraries; /* library names */
} ColorSettingsB;

/* Colour settings, form C (versions 6 to 10; 80 bytes). */
typedef struct ColorSettingsC {
    TAVRIN_WORKFLOW Workflow;
    TAVRIN_GUID MediaConfigGuid;
    struct DFEConfig DFEConfig;
    bool ShowControlStrip;
    bool GraphicsBlackAsBlackOnly;
    bool ImageBlackAsBlackOnly;
    TAVRIN_OVERPRINT OverprintHandling;
    ProfileSettings SourceProfile;
    ProfileSettings TargetProfile;
    ProfileSettings DeviceLink;
    uint32_t nSpotColorLibraries;
    const SpotColorLibrary* pSpotColorLibraries;
    uint32_t nSpotColors;
    const SpotColor* pSpotColors;
} ColorSettingsC;

/* Imposition settings (all versions; 40 bytes). */
typedef struct ImpositionSettings {
    TAVRIN_WORKSTYLE Workstyle; /* TAVRIN_WORKSTYLE_NONE: no imposition */
    const char16_t* SurfaceJobId;
    uint32_t SurfaceSignature;
    uint32_t SurfaceSide;
    TAVRIN_ALIGN8 double SheetCenterX;
    TAVRIN_ALIGN8 double SheetCenterY;
    TAVRIN_UNITS SheetCenterUnits;
} ImpositionSettings;

/* A key/value pair passed on to the controller with the proof (12 bytes). */
typedef struct JobTicketEntry {
    const char16_t* Key;
    const char16_t* Type;
    const char16_t* Value;
} JobTicketEntry;

/* Proof request, API protocol version 2 (200 bytes). */
typedef struct ProofRequest2 {
    const char16_t* ProoferName; /* full name of the proofer to print on */
    const char16_t* DFEClass;    /* kind of host product */
    const char16_t* DFEVersion;  /* its version */
    const char16_t* DFEName;     /* the sending station's name */
    const char16_t* ProofName;   /* name of the proof */
    ProofSettingsA ProofSettings;
    struct CaptionSettings CaptionSettings;
    ColorSettingsA ColorSettings;
    struct ImpositionSettings ImpositionSettings;
    const char16_t* JDFXml; /* a complete request document, used as it is */
    const char16_t* PDFId;  /* identifier of the source document */
} ProofRequest2;

/* Proof request, API protocol version 3 (216 bytes). */
typedef struct ProofRequest3 {
    const char16_t* ProoferName;
    const char16_t* DFEClass;
    const char16_t* DFEVersion;
    const char16_t* DFEName;
    const char16_t* ProofName;
    ProofSettingsA ProofSettings;
    struct CaptionSettings CaptionSettings;
    ColorSettingsB ColorSettings;
    struct ImpositionSettings ImpositionSettings;
    const char16_t* JDFXml;
    const char16_t* PDFId;
} ProofRequest3;

/* Proof request, API protocol versions 4 and 5 (224 bytes). */
typedef struct ProofRequest4 {
    const char16_t* ProoferName;
    const char16_t* DFEClass;
    const char16_t* DFEVersion;
    const char16_t* DFEName;
    const char16_t* ProofName;
    ProofSettingsB ProofSettings;
    struct CaptionSettings CaptionSettings;
    ColorSettingsB ColorSettings;
    struct ImpositionSettings ImpositionSettings;
    const char16_t* JDFXml;
    const char16_t* PDFId;
} ProofRequest4;

/* Proof request, API protocol version 6 (fields end at byte 276; the struct's size is 280
 * because of its doubles). */
typedef struct ProofRequest6 {
    const char16_t* ProoferName;
    const char16_t* DFEClass;
    const char16_t* DFEVersion;
    const char16_t* DFEName;
    const char16_t* ProofName;
    ProofSettingsB ProofSettings;
    struct CaptionSettings CaptionSettings;
    ColorSettingsC ColorSettings;
    struct ImpositionSettings ImpositionSettings;
    const char16_t* JDFXml;
    const char16_t* PDFId;
    TAVRIN_GUID WorkflowId; /* the host's workflow item; nil: not given */
    uint32_t ElementIndex;  /* element within that workflow item */
    uint32_t nJobTicketEntries;
    const JobTicketEntry* pJobTicketEntries;
} ProofRequest6;

/* Proof request, API protocol version 7 (280 bytes). */
typedef struct ProofRequest7 {
    const char16_t* ProoferName;
    const char16_t* DFEClass;
    const char16_t* DFEVersion;
    const char16_t* DFEName;
    const char16_t* ProofName;
    ProofSettingsB ProofSettings;
    struct CaptionSettings CaptionSettings;
    ColorSettingsC ColorSettings;
    struct ImpositionSettings ImpositionSettings;
    const char16_t* JDFXml;
    const char16_t* PDFId;
    TAVRIN_GUID WorkflowId;
    uint32_t ElementIndex;
    uint32_t nJobTicketEntries;
    const JobTicketEntry* pJobTicketEntries;
    const char16_t* JobTicketFile; /* job ticket file passed on; empty: none */
} ProofRequest7;

/* Proof request, API protocol version 8 (304 bytes). */
typedef struct ProofRequest8 {
    const char16_t* ProoferName;
    const char16_t* DFEClass;
    const char16_t* DFEVersion;
    const char16_t* DFEName;
    const char16_t* ProofName;
    ProofSettingsC ProofSettings;
    struct CaptionSettings CaptionSettings;
    ColorSettingsC ColorSettings;
    struct ImpositionSettings ImpositionSettings;
    const char16_t* JDFXml;
    const char16_t* PDFId;
    TAVRIN_GUID WorkflowId;
    uint32_t ElementIndex;
    uint32_t nJobTicketEntries;
    const JobTicketEntry* pJobTicketEntries;
    const char16_t* JobTicketFile;
} ProofRequest8;

/* Proof request, API protocol versions 9 and 10 (304 bytes). */
typedef struct ProofRequest9 {
    const char16_t* ProoferName;
    const char16_t* DFEClass;
    const char16_t* DFEVersion;
    const char16_t* DFEName;
    const char16_t* ProofName;
    ProofSettingsD ProofSettings;
    struct CaptionSettings CaptionSettings;
    ColorSettingsC ColorSettings;
    struct ImpositionSettings ImpositionSettings;
    const char16_t* JDFXml;
    const char16_t* PDFId;
    TAVRIN_GUID WorkflowId;
    uint32_t ElementIndex;
    uint32_t nJobTicketEntries;
    const JobTicketEntry* pJobTicketEntries;
    const char16_t* JobTicketFile;
} ProofRequest9;

/* ======================================================================================
 * Proof jobs
 * ====================================================================================== */

/* A proof in progress, from TAVRIN_CreateProofRequest to the call that ends it. */
typedef struct TAVRIN_PROOF_* TAVRIN_HPROOF;

/* One band of raster rows for TAVRIN_SendImageData (20 bytes). Plane k of row r starts at
 * pData + nRowStride * r + nPlaneStride * k. With nRows 0, pData holds nWidth bytes of
 * already encoded data that are sent as they are. */
typedef struct ImageData {
    const uint8_t* pData;  /* first byte of plane 0 of the band's first row */
    uint32_t nWidth;       /* pixels per row (with nRows 0: number of bytes) */
    uint32_t nRows;        /* rows in this band */
    uint32_t nRowStride;   /* bytes from one row to the next */
    uint32_t nPlaneStride; /* bytes from one plane of a row to the next plane */
} ImageData;

/* A halftone screen of a separation, API protocol version 9 (24 bytes). */
typedef struct ScreenInfo9 {
    const char16_t* sScreenSystem;
    TAVRIN_ALIGN8 double dAngle;
    TAVRIN_ALIGN8 double dRuling;
} ScreenInfo9;

/* A halftone screen of a separation, API protocol version 10 (32 bytes). */
typedef struct ScreenInfo10 {
    const char16_t* sScreenSystem;
    TAVRIN_ALIGN8 double dAngle;
    TAVRIN_ALIGN8 double dRuling;
    const char16_t* sCurveName;
    bool bIsAM; /* amplitude-modulated screen */
} ScreenInfo10;

/* One separation for TAVRIN_CorvaneEndProofRequest, API protocol version 9 (12 bytes). */
typedef struct SeparationInfo9 {
    const char16_t* sColorName; /* colour of the separation */
    uint32_t nScreens;          /* number of screens */
    const ScreenInfo9* pScreens;
} SeparationInfo9;

/* One separation for TAVRIN_CorvaneEndProofRequest, API protocol version 10 (12 bytes). */
typedef struct SeparationInfo10 {
    const char16_t* sColorName;
    uint32_t nScreens;
    const ScreenInfo10* pScreens;
} SeparationInfo10;

/* State of a proof at its proofer (TAVRIN_GetProofStatus). */
typedef uint32_t ProofStatus;
#define TAVRIN_PROOF_STATUS_NOT_FOUND 0u /* unknown, or the proofer cannot be asked */
#define TAVRIN_PROOF_STATUS_DOWNLOADING 1u
#define TAVRIN_PROOF_STATUS_DOWNLOADED 2u
#define TAVRIN_PROOF_STATUS_PROCESSING 3u
#define TAVRIN_PROOF_STATUS_PLACED_ON_SHEET 4u
#define TAVRIN_PROOF_STATUS_PRINTING 5u
#define TAVRIN_PROOF_STATUS_PRINTED 6u

/* ======================================================================================
 * Library lifecycle and protocol version
 * ====================================================================================== */

/* Starts the library's network work (discovery of controllers and proofers) and loads the
 * messages. May be called again after TAVRIN_Shutdown. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_Initialize(void);

/* Stops all network work, ends every proof and monitor, and frees every proofer list and
 * capabilities record the host still holds. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_Shutdown(void);

/* Stores the list of selectable API protocol versions; it lives as long as the library. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetVersionList(VersionList** out_ppVersionList);

/* Hands a version list back (nothing to free; any pointer is accepted). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_ReleaseVersionList(VersionList* in_pVersionList);

/* Selects the API protocol version (one of TAVRIN_PROTOCOL_VERSION_2 .. _10). Any other
 * GUID fails with code 1002 and keeps the current version. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SetProtocolVersion(TAVRIN_GUID in_ProtocolVersion);

/* ======================================================================================
 * Logging
 * ====================================================================================== */

/* Installs the logging callback and its context (either may be null; a null callback sends
 * lines to the debug output again). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_SetLoggingCallback(TAVRIN_LOGGING_CALLBACK in_pfnCallback, void* in_pContext);

/* Stores the installed logging callback (null when none is installed). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_GetLoggingCallback(TAVRIN_LOGGING_CALLBACK* out_ppfnCallback);

/* Replaces the logging mask (TAVRIN_LOG_FLAG_... bits). Cannot fail. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SetLoggingFlags(uint32_t in_nFlags);

/* Stores the current logging mask. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetLoggingFlags(uint32_t* out_pnFlags);

/* ======================================================================================
 * Messages and languages
 * ====================================================================================== */

/* Writes the text of a failure result into out_sBuffer (in_nBufferSize characters,
 * terminator included; a longer text is cut). Each failure's text can be fetched once. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetErrorMessage(TAVRIN_RESULT in_nResult,
                                                            char16_t* out_sBuffer,
                                                            uint32_t in_nBufferSize);

/* Stores a new list of the languages the message file offers. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetLanguageList(LanguageList** out_ppLanguageList);

/* Frees a language list (an unknown or null pointer is ignored). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_ReleaseLanguageList(LanguageList* in_pLanguageList);

/* Selects the language of the messages (one of the language list; code 1029 otherwise). It
 * is also the language announced to controllers. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SetLanguage(const char16_t* in_sLanguage);

/* ======================================================================================
 * Proofers (need TAVRIN_Initialize)
 * ====================================================================================== */

/* Stores a new list of the proofers found by discovery (and every monitored proofer). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetProoferList(ProoferList** out_ppProoferList);

/* Stores a new list of the proofers of one kind (TAVRIN_PROOFER_LIST_...). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetFilteredProoferList(uint32_t in_nKind,
                                                                   ProoferList** out_ppProoferList);

/* Frees a proofer list (an unknown or null pointer is ignored). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_ReleaseProoferList(ProoferList* in_pProoferList);

/* Starts watching a proofer, so that its capabilities are kept current and changes are
 * reported through the ProoferChanged callback. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_StartProoferMonitor(const char16_t* in_sProoferName);

/* Accepted for any name; monitors run until TAVRIN_Shutdown. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_StopProoferMonitor(const char16_t* in_sProoferName);

/* Installs the callback told when a proofer appears or changes (null: none); every
 * monitored proofer is announced once. Version-2 hosts get removals through it as well.
 * Install it after TAVRIN_Initialize. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_SetProoferChangedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext);

/* Stores the ProoferChanged callback last installed. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_GetProoferChangedCallback(TAVRIN_PROOFER_CALLBACK* out_ppfnCallback);

/* Installs the callback told when a proofer goes away (null: none). Install it after
 * TAVRIN_Initialize. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_SetProoferRemovedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext);

/* Stores the ProoferRemoved callback last installed. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_GetProoferRemovedCallback(TAVRIN_PROOFER_CALLBACK* out_ppfnCallback);

/* Stores a new record of what the proofer can do, in the layout of the selected API
 * protocol version; the proofer is watched from then on. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetProoferCapabilities(
    const char16_t* in_sProoferName, ProoferCapabilities** out_ppProoferCapabilities);

/* Frees a capabilities record (an unknown or null pointer is ignored). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_ReleaseProoferCapabilities(ProoferCapabilities* in_pProoferCapabilities);

/* Sets the folder where ICC profiles are cached. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_SetProfileCachePath(const char16_t* in_sProfileCachePath);

/* ======================================================================================
 * Proof jobs (need TAVRIN_Initialize)
 *
 * Halftone proofers: per separation TAVRIN_StartSeparation and TAVRIN_SendImageData for its
 * rows, then TAVRIN_CorvaneEndProofRequest. Other local proofers: TAVRIN_SendImageData for
 * all rows, then TAVRIN_EndProofRequest. Remote proofers: TAVRIN_SendImageFile per file, then
 * TAVRIN_EndProofRequest. TAVRIN_AbortProofRequest ends any proof at any point. A failed
 * data call leaves the handle valid.
 * ====================================================================================== */

/* Sends a proof request to its proofer and stores the new proof's handle once the proofer
 * has accepted it. in_pProofRequest points to the ProofRequest record of the selected API
 * protocol version (ProofRequest2 .. ProofRequest9). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_CreateProofRequest(const void* in_pProofRequest,
                                                               TAVRIN_HPROOF* out_phProof);

/* Begins the next separation of a halftone proof (API protocol versions 9 and 10). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_StartSeparation(TAVRIN_HPROOF in_hProof);

/* Sends one band of raster rows; returns when the data was taken. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SendImageData(TAVRIN_HPROOF in_hProof,
                                                          const ImageData* in_pImageData);

/* Sends an image file (remote proofers). */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SendImageFile(TAVRIN_HPROOF in_hProof,
                                                          const char16_t* in_sImageFileName);

/* Ends the proof: a complete proof is printed, an incomplete one abandoned. Releases the
 * handle. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_EndProofRequest(TAVRIN_HPROOF in_hProof);

/* Ends a halftone proof with the screens of its separations (API protocol versions 9 and
 * 10): in_pSeparationInfo points to in_nSeparations SeparationInfo9 (version 9) or
 * SeparationInfo10 (version 10) records. Releases the handle on success only. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_CorvaneEndProofRequest(TAVRIN_HPROOF in_hProof,
                                                                   uint32_t in_nSeparations,
                                                                   const void* in_pSeparationInfo);

/* Abandons the proof and releases the handle. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_AbortProofRequest(TAVRIN_HPROOF in_hProof);

/* Stores the GUID the proofer gave the proof. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetProofGUID(TAVRIN_HPROOF in_hProof,
                                                         TAVRIN_GUID* out_pProofGuid);

/* Asks a proofer for the state of a proof (any proof GUID it knows) and its progress in
 * percent. Proofers that cannot be asked answer TAVRIN_PROOF_STATUS_NOT_FOUND and 0. */
TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetProofStatus(const char16_t* in_sProoferName,
                                                           TAVRIN_GUID in_ProofGuid,
                                                           ProofStatus* out_pStatus,
                                                           uint32_t* out_pnPercent);

#endif /* TAVRIN_TAVRIN_H */
