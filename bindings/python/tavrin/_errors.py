"""Result codes of the library and the exception that carries them."""

from __future__ import annotations

# The error codes of the public header (TAVRIN_ERROR_CODE of a failure result).
TAVRIN_E_GENERAL = 1000
TAVRIN_E_INVALID_ARGUMENT = 1001
TAVRIN_E_UNSUPPORTED_PROTOCOL = 1002
TAVRIN_E_NOT_FOUND = 1003
TAVRIN_E_SOCKET_CREATE = 1004
TAVRIN_E_SOCKET_BIND = 1005
TAVRIN_E_CONNECT = 1006
TAVRIN_E_SEND = 1007
TAVRIN_E_SOCKOPT_GET = 1008
TAVRIN_E_SOCKOPT_SET = 1009
TAVRIN_E_CONNECTION_CLOSED = 1010
TAVRIN_E_RECEIVE = 1011
TAVRIN_E_OUT_OF_MEMORY = 1013
TAVRIN_E_INVALID_FORMAT = 1014
TAVRIN_E_THREAD_CREATE = 1015
TAVRIN_E_EVENT_CREATE = 1016
TAVRIN_E_REGISTRY_KEY = 1017
TAVRIN_E_MEDIA_SAVE = 1018
TAVRIN_E_WAIT_FAILED = 1019
TAVRIN_E_TIMEOUT = 1020
TAVRIN_E_INVALID_PROOFER_RESPONSE = 1021
TAVRIN_E_COMPRESSION_INIT = 1022
TAVRIN_E_PROFILE_ID = 1023
TAVRIN_E_SCREEN_TILES = 1024
TAVRIN_E_COLOR_TABLE = 1025
TAVRIN_E_RASTER_ENCODING = 1026
TAVRIN_E_UNKNOWN_WORKFLOW = 1027
TAVRIN_E_UNKNOWN_IMPOSITION = 1028
TAVRIN_E_UNSUPPORTED_LANGUAGE = 1029
TAVRIN_E_UNKNOWN_RENDERING_INTENT = 1030
TAVRIN_E_UNKNOWN_EXCEPTION = 1031
TAVRIN_E_SYSTEM_ERROR = 1033
TAVRIN_E_PROOF_STATUS = 1034
TAVRIN_E_MEDIA_NOT_CALIBRATED = 1036
TAVRIN_E_JOB_ABORTED = 1037
TAVRIN_E_UNKNOWN_OVERPRINT = 1038
TAVRIN_E_NOT_SUPPORTED = 1040
TAVRIN_E_REMOTE_PROOF_FAILED = 1041
TAVRIN_E_DISCOVERY_STOPPED = 1042

ERROR_CODES = {
    name: value for name, value in globals().items() if name.startswith("TAVRIN_E_")
}


def failed(result: int) -> bool:
    """True for a failure result (bit 31 set)."""
    return (result & 0x80000000) != 0


def error_code(result: int) -> int:
    """The error code (bits 15..0) of a failure result."""
    return result & 0xFFFF


def event_number(result: int) -> int:
    """The failure event number (bits 30..16) of a failure result."""
    return (result >> 16) & 0x7FFF


class TavrinError(Exception):
    """A failure result of a TAVRIN_ function.

    code: the error code (one of the TAVRIN_E_ constants, or a controller's own number);
    message: the library's text of the failure; result: the whole result value;
    function: the export that failed.
    """

    def __init__(self, code: int, message: str, result: int = 0, function: str = "") -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message
        self.result = result
        self.function = function

    def __str__(self) -> str:
        where = self.function + ": " if self.function else ""
        return "%s%s (code %d)" % (where, self.message or "failed", self.code)
