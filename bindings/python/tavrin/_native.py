"""The records of the public header (include/tavrin/tavrin.h) as ctypes structures, and
UTF-16 text conversion.

The layouts are those of a 64-bit host (natural alignment, 8-byte pointers); the tests
compare every field offset with what the C compiler makes of the header.
"""

from __future__ import annotations

import ctypes
import uuid
from ctypes import (
    POINTER,
    Structure,
    c_bool,
    c_double,
    c_int32,
    c_uint8,
    c_uint16,
    c_uint32,
    c_void_p,
)
from typing import Any, List, Optional

TEXT = POINTER(c_uint16)
"""A NUL-terminated UTF-16 text (char16_t*)."""


class GUID(Structure):
    _fields_ = [
        ("Data1", c_uint32),
        ("Data2", c_uint16),
        ("Data3", c_uint16),
        ("Data4", c_uint8 * 8),
    ]

    @classmethod
    def parse(cls, text: str) -> "GUID":
        """A GUID from its text, with or without braces."""
        value = uuid.UUID(text.strip().strip("{}"))
        fields = value.fields
        guid = cls(fields[0], fields[1], fields[2])
        for i, byte in enumerate(value.bytes[8:]):
            guid.Data4[i] = byte
        return guid

    def text(self) -> str:
        """Registry form: braces and upper-case hexadecimal digits."""
        tail = bytes(self.Data4)
        return "{%08X-%04X-%04X-%s-%s}" % (
            self.Data1,
            self.Data2,
            self.Data3,
            tail[:2].hex().upper(),
            tail[2:].hex().upper(),
        )


def read_text(pointer: Any) -> str:
    """The UTF-16 text a char16_t pointer points to ("" for a null pointer)."""
    if not pointer:
        return ""
    units = []
    i = 0
    while pointer[i] != 0:
        units.append(pointer[i])
        i += 1
    return (
        b"".join(unit.to_bytes(2, "little") for unit in units).decode("utf-16-le", "replace")
    )


class TextPool:
    """UTF-16 copies of texts handed to the library, kept alive as long as the pool."""

    def __init__(self) -> None:
        self._buffers: List[Any] = []

    def text(self, value: Optional[str]) -> Any:
        if value is None:
            return None
        data = value.encode("utf-16-le") + b"\x00\x00"
        buffer = (c_uint16 * (len(data) // 2)).from_buffer_copy(data)
        self._buffers.append(buffer)
        return ctypes.cast(buffer, TEXT)

    def keep(self, value: Any) -> Any:
        self._buffers.append(value)
        return value


class ProoferList(Structure):
    _fields_ = [("nNames", c_uint32), ("ppNames", POINTER(TEXT))]


class MediaConfiguration(Structure):
    _fields_ = [
        ("guid", GUID),
        ("friendlyName", TEXT),
        ("ink", TEXT),
        ("media", TEXT),
        ("screening", TEXT),
        ("isCalibrated", c_bool),
        ("isCertified", c_bool),
        ("resWidth", c_double),
        ("resHeight", c_double),
        ("resolutionUnits", c_uint32),
        ("resFastScanIsWidth", c_bool),
        ("colorSpace", TEXT),
        ("nProfileIds", c_uint32),
        ("pProfileIds", POINTER(GUID)),
    ]


class Layout(Structure):
    _fields_ = [
        ("guid", GUID),
        ("name", TEXT),
        ("cellWidth", c_double),
        ("cellHeight", c_double),
        ("units", c_uint32),
        ("allowTiling", c_bool),
        ("allowOffset", c_bool),
        ("allowImpositions", c_bool),
        ("isCertifiable", c_bool),
        ("reserved", c_uint8 * 8),
    ]


class ICCProfile(Structure):
    _fields_ = [
        ("profileId", GUID),
        ("description", TEXT),
        ("usageComment", TEXT),
        ("output", c_uint32),
    ]


_CAPABILITY_HEAD = [
    ("fullName", TEXT),
    ("controllerName", TEXT),
    ("prooferType", TEXT),
    ("product", TEXT),
    ("host", TEXT),
    ("port", c_uint32),
]
_CAPABILITY_TAIL = [
    ("nMediaConfigurations", c_uint32),
    ("pMediaConfigurations", POINTER(MediaConfiguration)),
    ("nLayouts", c_uint32),
    ("pLayouts", POINTER(Layout)),
    ("defaultLayout", GUID),
    ("nICCProfiles", c_uint32),
    ("pICCProfiles", POINTER(ICCProfile)),
]


class ProoferCapabilities3(Structure):
    _fields_ = _CAPABILITY_HEAD + [("remote", c_bool)] + _CAPABILITY_TAIL


class ProoferCapabilities2(Structure):
    _fields_ = _CAPABILITY_HEAD + _CAPABILITY_TAIL


class ProofSettingsD(Structure):
    _fields_ = [
        ("Copies", c_uint32),
        ("LayoutGuid", GUID),
        ("ScaleFactorWidth", c_double),
        ("ScaleFactorHeight", c_double),
        ("ImageWidthPixels", c_uint32),
        ("ImageHeightPixels", c_uint32),
        ("BitsPerSample", c_uint32),
        ("Separations", c_uint32),
        ("ResolutionWidth", c_double),
        ("ResolutionHeight", c_double),
        ("ResolutionUnits", c_uint32),
        ("CellOffsetTop", c_double),
        ("CellOffsetLeft", c_double),
        ("CellOffsetUnits", c_uint32),
    ]


class CaptionSettings(Structure):
    _fields_ = [
        ("ShowCaption", c_bool),
        ("ShowProofName", c_bool),
        ("ShowProoferName", c_bool),
        ("ShowDFEInfo", c_bool),
        ("ShowPDFId", c_bool),
        ("ShowMediaConfig", c_bool),
        ("ShowProofCreationTime", c_bool),
        ("ShowCalibrationTime", c_bool),
        ("ShowProfiles", c_bool),
        ("ShowDFEConfigName", c_bool),
        ("UserNotes", TEXT),
    ]


class ProfileSettings(Structure):
    _fields_ = [("ProfilePath", TEXT), ("RenderingIntent", c_uint32)]


class DFEConfig(Structure):
    _fields_ = [
        ("Name", TEXT),
        ("SettingsModifiedFromSavedValues", c_bool),
        ("LastModified", c_uint32),
    ]


class SpotColorLibrary(Structure):
    _fields_ = [("Name", TEXT), ("LastModified", c_uint32)]


class SpotColor(Structure):
    _fields_ = [("Name", TEXT), ("Value", TEXT)]


class ColorSettingsC(Structure):
    _fields_ = [
        ("Workflow", c_uint32),
        ("MediaConfigGuid", GUID),
        ("DFEConfig", DFEConfig),
        ("ShowControlStrip", c_bool),
        ("GraphicsBlackAsBlackOnly", c_bool),
        ("ImageBlackAsBlackOnly", c_bool),
        ("OverprintHandling", c_uint32),
        ("SourceProfile", ProfileSettings),
        ("TargetProfile", ProfileSettings),
        ("DeviceLink", ProfileSettings),
        ("nSpotColorLibraries", c_uint32),
        ("pSpotColorLibraries", POINTER(SpotColorLibrary)),
        ("nSpotColors", c_uint32),
        ("pSpotColors", POINTER(SpotColor)),
    ]


class ImpositionSettings(Structure):
    _fields_ = [
        ("Workstyle", c_uint32),
        ("SurfaceJobId", TEXT),
        ("SurfaceSignature", c_uint32),
        ("SurfaceSide", c_uint32),
        ("SheetCenterX", c_double),
        ("SheetCenterY", c_double),
        ("SheetCenterUnits", c_uint32),
    ]


class JobTicketEntry(Structure):
    _fields_ = [("Key", TEXT), ("Type", TEXT), ("Value", TEXT)]


class ProofRequest9(Structure):
    _fields_ = [
        ("ProoferName", TEXT),
        ("DFEClass", TEXT),
        ("DFEVersion", TEXT),
        ("DFEName", TEXT),
        ("ProofName", TEXT),
        ("ProofSettings", ProofSettingsD),
        ("CaptionSettings", CaptionSettings),
        ("ColorSettings", ColorSettingsC),
        ("ImpositionSettings", ImpositionSettings),
        ("JDFXml", TEXT),
        ("PDFId", TEXT),
        ("WorkflowId", GUID),
        ("ElementIndex", c_uint32),
        ("nJobTicketEntries", c_uint32),
        ("pJobTicketEntries", POINTER(JobTicketEntry)),
        ("JobTicketFile", TEXT),
    ]


class ImageData(Structure):
    _fields_ = [
        ("pData", c_void_p),
        ("nWidth", c_uint32),
        ("nRows", c_uint32),
        ("nRowStride", c_uint32),
        ("nPlaneStride", c_uint32),
    ]


RESULT = c_uint32
PROOF_HANDLE = c_void_p
PROOFER_CALLBACK = ctypes.CFUNCTYPE(None, c_void_p, TEXT)
LOGGING_CALLBACK = ctypes.CFUNCTYPE(None, c_void_p, c_int32, TEXT)

# Every record the header declares that the binding mirrors, for the layout check.
RECORDS = [
    GUID,
    ProoferList,
    MediaConfiguration,
    Layout,
    ICCProfile,
    ProoferCapabilities3,
    ProoferCapabilities2,
    ProofSettingsD,
    CaptionSettings,
    ProfileSettings,
    DFEConfig,
    SpotColorLibrary,
    SpotColor,
    ColorSettingsC,
    ImpositionSettings,
    JobTicketEntry,
    ProofRequest9,
    ImageData,
]
