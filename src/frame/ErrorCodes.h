// The error codes the library raises (the low 16 bits of a failure result). Hosts see them as
// the TAVRIN_E_ constants of the public header; ErrorCodes.cpp holds the two lists equal.
#pragma once

#include <cstdint>

enum TavrinErrorCode : uint32_t {
    ERR_SUCCEEDED = 0,
    ERR_GENERAL = 1000,               // general failure; parameters describe it
    ERR_INVALID_ARGUMENT = 1001,      // invalid argument or call; parameter 0 names it
    ERR_UNSUPPORTED_PROTOCOL = 1002,  // unsupported protocol version; parameter 0 = GUID
    ERR_NOT_FOUND = 1003,             // proofer or controller not found
    ERR_SOCKET_CREATE = 1004,
    ERR_SOCKET_BIND = 1005,
    ERR_CONNECT = 1006,  // server address unknown, or connection failed
    ERR_SEND = 1007,
    ERR_SOCKOPT_GET = 1008,
    ERR_SOCKOPT_SET = 1009,
    ERR_CONNECTION_CLOSED = 1010,  // the server closed the connection
    ERR_RECEIVE = 1011,
    ERR_OUT_OF_MEMORY = 1013,   // allocation failed, or a received packet too large
    ERR_INVALID_FORMAT = 1014,  // response format invalid, or XML not well formed
    ERR_THREAD_CREATE = 1015,
    ERR_EVENT_CREATE = 1016,
    ERR_REGISTRY_KEY = 1017,
    ERR_MEDIA_SAVE = 1018,
    ERR_WAIT_FAILED = 1019,
    ERR_TIMEOUT = 1020,
    ERR_INVALID_PROOFER_RESPONSE = 1021,
    ERR_COMPRESSION_INIT = 1022,
    ERR_PROFILE_ID = 1023,
    ERR_SCREEN_TILES = 1024,
    ERR_COLOR_TABLE = 1025,
    ERR_RASTER_ENCODING = 1026,
    ERR_UNKNOWN_WORKFLOW = 1027,
    ERR_UNKNOWN_IMPOSITION = 1028,
    ERR_UNSUPPORTED_LANGUAGE = 1029,  // parameter 0 = the language
    ERR_UNKNOWN_RENDERING_INTENT = 1030,
    ERR_UNKNOWN_EXCEPTION = 1031,  // parameters function, file, line
    ERR_COM_ERROR = 1033,          // parameter 0 = the system's message text
    ERR_PROOF_STATUS = 1034,
    ERR_MEDIA_NOT_CALIBRATED = 1036,
    ERR_JOB_ABORTED = 1037,
    ERR_UNKNOWN_OVERPRINT = 1038,
    ERR_NOT_SUPPORTED = 1040,
    ERR_REMOTE_PROOF_FAILED = 1041,
    ERR_DISCOVERY_THREAD_STOPPED = 1042,
};
