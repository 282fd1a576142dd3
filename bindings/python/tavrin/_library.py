"""Loading libtavrin and calling its exports."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from ctypes import POINTER, byref, c_uint16, c_uint32, c_void_p
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import _native as native
from ._errors import TavrinError, error_code, failed

ENVIRONMENT_VARIABLE = "TAVRIN_LIBRARY"

# Argument types of the exports the binding calls; every one returns a TAVRIN_RESULT.
_SIGNATURES: Dict[str, List[Any]] = {
    "TAVRIN_Initialize": [],
    "TAVRIN_Shutdown": [],
    "TAVRIN_SetProtocolVersion": [native.GUID],
    "TAVRIN_GetErrorMessage": [native.RESULT, POINTER(c_uint16), c_uint32],
    "TAVRIN_SetLanguage": [native.TEXT],
    "TAVRIN_SetLoggingFlags": [c_uint32],
    "TAVRIN_SetLoggingCallback": [native.LOGGING_CALLBACK, c_void_p],
    "TAVRIN_GetProoferList": [POINTER(POINTER(native.ProoferList))],
    "TAVRIN_GetFilteredProoferList": [c_uint32, POINTER(POINTER(native.ProoferList))],
    "TAVRIN_ReleaseProoferList": [POINTER(native.ProoferList)],
    "TAVRIN_StartProoferMonitor": [native.TEXT],
    "TAVRIN_SetProoferChangedCallback": [native.PROOFER_CALLBACK, c_void_p],
    "TAVRIN_SetProoferRemovedCallback": [native.PROOFER_CALLBACK, c_void_p],
    "TAVRIN_GetProoferCapabilities": [native.TEXT, POINTER(c_void_p)],
    "TAVRIN_ReleaseProoferCapabilities": [c_void_p],
    # The proof job exports.
    "TAVRIN_CreateProofRequest": [c_void_p, POINTER(native.PROOF_HANDLE)],
    "TAVRIN_SendImageData": [native.PROOF_HANDLE, POINTER(native.ImageData)],
    "TAVRIN_EndProofRequest": [native.PROOF_HANDLE],
    "TAVRIN_AbortProofRequest": [native.PROOF_HANDLE],
    "TAVRIN_GetProofGUID": [native.PROOF_HANDLE, POINTER(native.GUID)],
    "TAVRIN_GetProofStatus": [native.TEXT, native.GUID, POINTER(c_uint32), POINTER(c_uint32)],
}

PROOF_EXPORTS = (
    "TAVRIN_CreateProofRequest",
    "TAVRIN_SendImageData",
    "TAVRIN_EndProofRequest",
    "TAVRIN_AbortProofRequest",
    "TAVRIN_GetProofGUID",
    "TAVRIN_GetProofStatus",
)


def _candidates() -> List[str]:
    """Where the library is looked for, in order."""
    found = []
    if os.environ.get(ENVIRONMENT_VARIABLE):
        found.append(os.environ[ENVIRONMENT_VARIABLE])
    # A source checkout: bindings/python/tavrin/ lies three folders below the tree, whose
    # build folder (BUILD_DIR, else build/) holds src/libtavrin.so.
    tree = Path(__file__).resolve().parents[3]
    builds = [os.environ["BUILD_DIR"]] if os.environ.get("BUILD_DIR") else []
    for build in builds + [str(tree / "build")]:
        candidate = Path(build) / "src" / "libtavrin.so"
        if candidate.exists():
            found.append(str(candidate))
    installed = ctypes.util.find_library("tavrin")
    if installed:
        found.append(installed)
    found.append("libtavrin.so.1")
    return found


class Library:
    """libtavrin loaded into this process.

    path: the shared library to load; without it the library named by the environment
    variable TAVRIN_LIBRARY, else the build tree of this source checkout (BUILD_DIR or
    build/), else the installed one (ldconfig's cache, then the loader's search path).
    """

    def __init__(self, path: Optional[str] = None) -> None:
        tried = [path] if path else _candidates()
        problems = []
        self._dll: Optional[ctypes.CDLL] = None
        for candidate in tried:
            try:
                self._dll = ctypes.CDLL(candidate)
                self.path = candidate
                break
            except OSError as error:
                problems.append("%s: %s" % (candidate, error))
        if self._dll is None:
            raise OSError("libtavrin not found; tried " + "; ".join(problems))
        self._functions: Dict[str, Callable[..., int]] = {}

    def has(self, name: str) -> bool:
        """True when the library exports the function."""
        return hasattr(self._dll, name)

    def function(self, name: str) -> Callable[..., int]:
        """The export with its argument and result types set."""
        fn = self._functions.get(name)
        if fn is None:
            if not self.has(name):
                raise NotImplementedError("this libtavrin has no %s" % name)
            raw = getattr(self._dll, name)
            raw.restype = native.RESULT
            raw.argtypes = _SIGNATURES[name]
            fn = raw
            self._functions[name] = fn
        return fn

    def call(self, name: str, *args: Any) -> None:
        """Calls an export; a failure result raises TavrinError with the library's text."""
        result = self.function(name)(*args)
        if failed(result):
            raise TavrinError(error_code(result), self.error_message(result), result, name)

    def error_message(self, result: int) -> str:
        """The text of a failure result (each failure's text can be had once)."""
        size = 2048
        buffer = (c_uint16 * size)()
        if failed(self.function("TAVRIN_GetErrorMessage")(result, buffer, size)):
            return ""
        return native.read_text(buffer)

    def proofer_list(self, kind: int) -> List[str]:
        handle = POINTER(native.ProoferList)()
        self.call("TAVRIN_GetFilteredProoferList", kind, byref(handle))
        try:
            names = handle.contents
            return [native.read_text(names.ppNames[i]) for i in range(names.nNames)]
        finally:
            self.function("TAVRIN_ReleaseProoferList")(handle)

    def capabilities_block(self, name: str, pool: native.TextPool) -> Tuple[c_void_p, Any]:
        block = c_void_p()
        self.call("TAVRIN_GetProoferCapabilities", pool.text(name), byref(block))
        return block, self.function("TAVRIN_ReleaseProoferCapabilities")
