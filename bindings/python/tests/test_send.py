"""send() against a recording stand-in for the library: the proof request record it fills,
the bands it hands over, and the abort when a band fails. (The library's own proof job
exports are exercised by test_binding.py once they exist.)"""

from __future__ import annotations

import ctypes
from typing import Any, Dict, List, Tuple

import pytest

import tavrin
from tavrin import _native as native

LAYOUT = "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05}"
MEDIA = "{00000000-0000-0000-0000-000000000001}"
PROOF = "{11111111-2222-3333-4444-555555555555}"


class RecordingLibrary:
    """Answers the proof job exports and remembers what it was handed."""

    def __init__(self, fail_band: int = -1) -> None:
        self.calls: List[str] = []
        self.request: Dict[str, Any] = {}
        self.bands: List[Tuple[int, int, int, int, int]] = []
        self.base = 0
        self.fail_band = fail_band

    def has(self, name: str) -> bool:
        return True

    def function(self, name: str) -> Any:
        return lambda *args: self.calls.append(name) or 0

    def call(self, name: str, *args: Any) -> None:
        self.calls.append(name)
        if name == "TAVRIN_CreateProofRequest":
            record = ctypes.cast(args[0], ctypes.POINTER(native.ProofRequest9)).contents
            settings = record.ProofSettings
            self.request = {
                "proofer": native.read_text(record.ProoferName),
                "proof": native.read_text(record.ProofName),
                "size": (settings.ImageWidthPixels, settings.ImageHeightPixels),
                "bits": settings.BitsPerSample,
                "resolution": (settings.ResolutionWidth, settings.ResolutionHeight),
                "layout": settings.LayoutGuid.text(),
                "media": record.ColorSettings.MediaConfigGuid.text(),
                "copies": settings.Copies,
            }
            args[1]._obj.value = 0x1234
        elif name == "TAVRIN_GetProofGUID":
            ctypes.pointer(args[1]._obj)[0] = native.GUID.parse(PROOF)
        elif name == "TAVRIN_SendImageData":
            band = args[1]._obj
            if len(self.bands) == self.fail_band:
                raise tavrin.TavrinError(tavrin.TAVRIN_E_SEND, "sending failed", 0x80011007, name)
            self.bands.append((band.pData, band.nWidth, band.nRows, band.nRowStride, band.nPlaneStride))
        elif name == "TAVRIN_GetProofStatus":
            args[2]._obj.value = 6
            args[3]._obj.value = 100


def session_with(library: RecordingLibrary) -> tavrin.Session:
    return tavrin.Session(library, 10)  # type: ignore[arg-type]


def test_send_fills_the_request_and_hands_every_row_over_in_bands() -> None:
    library = RecordingLibrary()
    width, height = 5, 10
    raster = tavrin.Raster(bytes(width * height * 4), width, height)
    proof = session_with(library).send(
        "Lab/Contone", raster, proof_name="p1", layout=LAYOUT, media_configuration=MEDIA,
        resolution=(720.0, 360.0), copies=2, band_rows=4,
    )
    assert library.request == {
        "proofer": "Lab/Contone",
        "proof": "p1",
        "size": (5, 10),
        "bits": 8,
        "resolution": (720.0, 360.0),
        "layout": LAYOUT,
        "media": MEDIA,
        "copies": 2,
    }
    first = library.bands[0][0]
    assert [(b[0] - first, b[2]) for b in library.bands] == [(0, 4), (80, 4), (160, 2)]
    assert all(b[1:2] == (5,) and b[3:] == (20, 1) for b in library.bands)
    assert library.calls[-1] == "TAVRIN_EndProofRequest"
    assert proof.guid == PROOF
    assert proof.status() == tavrin.ProofState("printed", 100)
    assert proof.wait_printed(timeout=1).printed


def test_a_failed_band_abandons_the_proof() -> None:
    library = RecordingLibrary(fail_band=1)
    raster = tavrin.Raster(bytes(4 * 8 * 4), 4, 8)
    with pytest.raises(tavrin.TavrinError) as failure:
        session_with(library).send("Lab/Contone", raster, layout=LAYOUT, media_configuration=MEDIA,
                                   band_rows=4)
    assert failure.value.code == tavrin.TAVRIN_E_SEND
    assert library.calls[-1] == "TAVRIN_AbortProofRequest"
    assert "TAVRIN_EndProofRequest" not in library.calls


class Array:
    """Enough of a numpy array for as_raster."""

    def __init__(self, shape: Tuple[int, ...], dtype: str = "uint8") -> None:
        self.shape = shape
        self.dtype = dtype

    def tobytes(self) -> bytes:
        size = 1
        for n in self.shape:
            size *= n
        return bytes(size)


class Image:
    """Enough of a Pillow image for as_raster."""

    def __init__(self, mode: str, size: Tuple[int, int]) -> None:
        self.mode = mode
        self.size = size

    def tobytes(self) -> bytes:
        return bytes(self.size[0] * self.size[1] * (4 if self.mode == "CMYK" else 1))


@pytest.mark.parametrize(
    "image, planes, stride, plane_stride",
    [
        (Array((3, 7, 4)), 4, 28, 1),
        (Array((3, 7)), 1, 7, 7),
        (Image("CMYK", (7, 3)), 4, 28, 1),
        (Image("L", (7, 3)), 1, 7, 7),
        (tavrin.Raster(bytes(84), 7, 3, pixel_interleaved=False), 4, 28, 7),
    ],
)
def test_images_and_arrays_become_rasters(image: Any, planes: int, stride: int, plane_stride: int) -> None:
    raster = tavrin.as_raster(image)
    assert (raster.width, raster.height, raster.planes) == (7, 3, planes)
    assert (raster.row_stride(), raster.plane_stride()) == (stride, plane_stride)


@pytest.mark.parametrize("image", [Array((3, 7, 3)), Array((3, 7), "uint16"), Image("RGB", (7, 3)), 42])
def test_other_images_are_refused(image: Any) -> None:
    with pytest.raises((ValueError, TypeError)):
        tavrin.as_raster(image)
