"""A session with the library: proofers, capabilities, change events and proofs."""

from __future__ import annotations

import contextlib
import ctypes
import queue
import threading
import time
from ctypes import POINTER, byref, c_uint32, c_void_p
from dataclasses import dataclass, field
from typing import Any, Iterator, List, Optional, Sequence, Tuple, Union

from . import _native as native
from ._errors import TAVRIN_E_NOT_SUPPORTED, TavrinError
from ._library import PROOF_EXPORTS, Library

# The GUIDs of the API protocol versions (TAVRIN_PROTOCOL_VERSION_2 .. _10).
PROTOCOL_VERSIONS = {
    2: "{3332DBA3-CD71-4421-B3ED-6C4B0D9BDE05}",
    3: "{49CF530C-4505-4FEC-B155-BF1364692C35}",
    4: "{6C4FE892-25FA-4185-AF6E-99302D583820}",
    5: "{E01E36B6-F7E9-47AA-9722-176BA201929C}",
    6: "{D7EF826F-22F5-43E9-BBB4-4D2C38518A34}",
    7: "{EBDCD738-F09F-47BC-884E-09A865F2A3FF}",
    8: "{A6067316-A19E-4BF9-BA6B-17AE433E8A30}",
    9: "{DA0573BB-7336-4E0F-AFA6-EE6D164BEBA6}",
    10: "{3273E780-FBF7-4B98-8A05-C24ADFCBB895}",
}

# Which proofers a list holds (TAVRIN_PROOFER_LIST_...).
PROOFER_KINDS = {"discovered": 0, "phantom": 1, "all": 2}

# ProofStatus values, by number.
PROOF_STATES = (
    "notFound",
    "downloading",
    "downloaded",
    "processing",
    "placedOnSheet",
    "printing",
    "printed",
)

NIL_GUID = "{00000000-0000-0000-0000-000000000000}"


@dataclass(frozen=True)
class MediaConfiguration:
    guid: str
    friendly_name: str
    ink: str
    media: str
    screening: str
    is_calibrated: bool
    is_certified: bool
    resolution: Tuple[float, float]  # dots per inch: width, height
    fast_scan_is_width: bool
    color_space: str
    profile_ids: Tuple[str, ...]


@dataclass(frozen=True)
class Layout:
    guid: str
    name: str
    cell_size: Tuple[float, float]  # inches: width, height
    allow_tiling: bool
    allow_offset: bool
    allow_impositions: bool
    is_certifiable: bool


@dataclass(frozen=True)
class ICCProfile:
    profile_id: str
    description: str
    usage_comment: str
    output: bool


@dataclass(frozen=True)
class Capabilities:
    full_name: str
    controller_name: str
    proofer_type: str  # "MDA", "HALFTONE" or "DOD"
    product: str
    host: str
    port: int
    remote: Optional[bool]  # None for API protocol version 2, which does not tell
    media_configurations: Tuple[MediaConfiguration, ...]
    layouts: Tuple[Layout, ...]
    default_layout: str
    icc_profiles: Tuple[ICCProfile, ...]


@dataclass(frozen=True)
class ProoferEvent:
    kind: str  # "changed" (appeared or changed) or "removed"
    name: str


@dataclass(frozen=True)
class ProofState:
    state: str  # one of PROOF_STATES
    percent: int

    @property
    def printed(self) -> bool:
        return self.state == "printed"


@dataclass(frozen=True)
class Raster:
    """Raw raster data: rows of planes, 8 bits per sample unless told otherwise.

    With 4 planes and pixel_interleaved, each row is C, M, Y, K, C, M, ... ; otherwise each
    row holds its planes one after the other ((width x bits + 7) / 8 bytes each).
    """

    data: bytes
    width: int
    height: int
    planes: int = 4
    bits_per_sample: int = 8
    pixel_interleaved: bool = True

    def plane_bytes(self) -> int:
        return (self.width * self.bits_per_sample + 7) // 8

    def row_stride(self) -> int:
        return self.width * self.planes if self.interleaved() else self.plane_bytes() * self.planes

    def plane_stride(self) -> int:
        return 1 if self.interleaved() else self.plane_bytes()

    def interleaved(self) -> bool:
        return self.planes == 4 and self.bits_per_sample == 8 and self.pixel_interleaved


def as_raster(image: Any) -> Raster:
    """A Raster from a Raster, an array with .shape and .tobytes() (rows x columns, or rows
    x columns x 4 for CMYK; 8-bit) or an image with .mode ("CMYK" or "L"), .size and
    .tobytes()."""
    if isinstance(image, Raster):
        return image
    if hasattr(image, "shape") and hasattr(image, "tobytes"):
        shape = tuple(image.shape)
        dtype = str(getattr(image, "dtype", "uint8"))
        if dtype != "uint8" or len(shape) not in (2, 3) or (len(shape) == 3 and shape[2] != 4):
            raise ValueError("an array of rows x columns or rows x columns x 4 of uint8 is needed")
        planes = 1 if len(shape) == 2 else 4
        return Raster(image.tobytes(), shape[1], shape[0], planes)
    if hasattr(image, "mode") and hasattr(image, "size") and hasattr(image, "tobytes"):
        planes = {"CMYK": 4, "L": 1}.get(image.mode)
        if planes is None:
            raise ValueError("images in mode CMYK or L are taken, not " + image.mode)
        width, height = image.size
        return Raster(image.tobytes(), width, height, planes)
    raise TypeError("a Raster, an array or an image is needed")


class Proof:
    """A proof that was sent: its GUID at the proofer, its state there."""

    def __init__(self, session: "Session", proofer: str, guid: str) -> None:
        self._session = session
        self.proofer = proofer
        self.guid = guid

    def status(self) -> ProofState:
        return self._session.proof_status(self.proofer, self.guid)

    def wait_printed(self, timeout: float = 60.0, interval: float = 0.2) -> ProofState:
        """Asks until the proof is printed; TimeoutError after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.status()
            if state.printed:
                return state
            if time.monotonic() >= deadline:
                raise TimeoutError("proof %s is %s after %.1f s" % (self.guid, state.state, timeout))
            time.sleep(interval)

    def __repr__(self) -> str:
        return "Proof(%r, %r)" % (self.proofer, self.guid)


class EventStream:
    """An iterator of ProoferEvent while the session's proofer callbacks are installed."""

    def __init__(self, session: "Session", timeout: Optional[float]) -> None:
        self._session = session
        self._deadline = None if timeout is None else time.monotonic() + timeout
        self._events = session._install_callbacks()
        self._open = True

    def __iter__(self) -> "EventStream":
        return self

    def __next__(self) -> ProoferEvent:
        if not self._open:
            raise StopIteration
        wait = None if self._deadline is None else self._deadline - time.monotonic()
        try:
            if wait is not None and wait <= 0:
                raise queue.Empty
            return self._events.get(timeout=wait)
        except queue.Empty:
            self.close()
            raise StopIteration from None

    def close(self) -> None:
        if self._open:
            self._open = False
            self._session._remove_callbacks()

    def __enter__(self) -> "EventStream":
        return self

    def __exit__(self, *_exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


class Session:
    """The library between TAVRIN_Initialize and TAVRIN_Shutdown (use tavrin.session())."""

    def __init__(self, library: Library, api_version: int) -> None:
        self.library = library
        self.api_version = api_version
        self._events: "queue.Queue[ProoferEvent]" = queue.Queue()
        self._callbacks: List[Any] = []
        self._watching = 0
        self._retired: List[Any] = []
        self._lock = threading.Lock()

    # ---- proofers ---------------------------------------------------------------------

    def proofers(self, kind: Union[str, int] = "all") -> List[str]:
        """Names of the proofers of one kind: "discovered", "phantom" or "all"."""
        number = PROOFER_KINDS[kind] if isinstance(kind, str) else kind
        return self.library.proofer_list(number)

    def start_monitor(self, name: str) -> None:
        """Watches a proofer, so that its changes are reported (see watch())."""
        pool = native.TextPool()
        self.library.call("TAVRIN_StartProoferMonitor", pool.text(name))

    def capabilities(self, name: str) -> Capabilities:
        """What the proofer can do; the proofer is watched from then on."""
        pool = native.TextPool()
        block, release = self.library.capabilities_block(name, pool)
        try:
            record_type = (
                native.ProoferCapabilities2 if self.api_version == 2 else native.ProoferCapabilities3
            )
            return _capabilities(ctypes.cast(block, POINTER(record_type)).contents)
        finally:
            release(block)

    def watch(self, timeout: Optional[float] = None) -> "EventStream":
        """Proofer changes as they come ("changed" and "removed"), for `timeout` seconds
        (None: until the stream is closed). The callbacks are installed at once, and every
        monitored proofer is announced once then; they are removed when the stream is
        closed, used up or left as a context manager:

            with s.watch(timeout=30) as events:
                for event in events:
                    print(event.kind, event.name)
        """
        return EventStream(self, timeout)

    def _install_callbacks(self) -> "queue.Queue[ProoferEvent]":
        with self._lock:
            self._watching += 1
            if self._watching == 1:
                events = self._events = queue.Queue()

                def changed(_context: Any, name: Any) -> None:
                    events.put(ProoferEvent("changed", native.read_text(name)))

                def removed(_context: Any, name: Any) -> None:
                    events.put(ProoferEvent("removed", native.read_text(name)))

                # The ctypes thunks must live as long as the library may call them.
                self._callbacks = [
                    native.PROOFER_CALLBACK(changed),
                    native.PROOFER_CALLBACK(removed),
                ]
                self.library.call("TAVRIN_SetProoferChangedCallback", self._callbacks[0], None)
                self.library.call("TAVRIN_SetProoferRemovedCallback", self._callbacks[1], None)
            return self._events

    def _remove_callbacks(self) -> None:
        with self._lock:
            self._watching -= 1
            if self._watching > 0:
                return
            null = native.PROOFER_CALLBACK()
            self.library.function("TAVRIN_SetProoferChangedCallback")(null, None)
            self.library.function("TAVRIN_SetProoferRemovedCallback")(null, None)
            # The thunks stay referenced: a call already under way may still use them.
            self._retired.extend(self._callbacks)
            self._callbacks = []

    # ---- proofs -----------------------------------------------------------------------

    def can_send(self) -> bool:
        """True when the loaded library has the proof job exports."""
        return all(self.library.has(name) for name in PROOF_EXPORTS)

    def send(
        self,
        name: str,
        image: Any,
        *,
        proof_name: str = "Proof",
        copies: int = 1,
        resolution: Tuple[float, float] = (720.0, 720.0),
        layout: Optional[str] = None,
        media_configuration: Optional[str] = None,
        dfe_name: str = "python",
        band_rows: int = 64,
    ) -> Proof:
        """Sends a proof of `image` (a Raster, an array or an image, see as_raster) to the
        proofer and returns it once all data is sent. The layout and media configuration
        default to the proofer's default layout and its first media configuration.

        Needs the proof job exports (TAVRIN_CreateProofRequest and the others of
        PROOF_EXPORTS): a library without them raises NotImplementedError. Needs API
        protocol version 9 or 10 (the session's default)."""
        if not self.can_send():
            raise NotImplementedError("this libtavrin has no proof job exports")
        if self.api_version < 9:
            raise NotImplementedError("send() fills the proof request of API versions 9 and 10")
        raster = as_raster(image)
        if layout is None or media_configuration is None:
            caps = self.capabilities(name)
            if layout is None:
                layout = caps.default_layout
            if media_configuration is None:
                if not caps.media_configurations:
                    raise TavrinError(TAVRIN_E_NOT_SUPPORTED, "the proofer has no media", 0, "send")
                media_configuration = caps.media_configurations[0].guid
        pool = native.TextPool()
        request = native.ProofRequest9()
        request.ProoferName = pool.text(name)
        request.DFEClass = pool.text("python")
        request.DFEVersion = pool.text("1")
        request.DFEName = pool.text(dfe_name)
        request.ProofName = pool.text(proof_name)
        settings = request.ProofSettings
        settings.Copies = copies
        settings.LayoutGuid = native.GUID.parse(layout)
        settings.ScaleFactorWidth = settings.ScaleFactorHeight = 1.0
        settings.ImageWidthPixels = raster.width
        settings.ImageHeightPixels = raster.height
        settings.BitsPerSample = raster.bits_per_sample
        settings.Separations = 0xFFFFFFFF
        settings.ResolutionWidth, settings.ResolutionHeight = resolution
        request.ColorSettings.MediaConfigGuid = native.GUID.parse(media_configuration)
        request.ColorSettings.Workflow = 1
        request.ImpositionSettings.Workstyle = 5  # no imposition
        for text_field in ("UserNotes",):
            setattr(request.CaptionSettings, text_field, pool.text(""))

        handle = native.PROOF_HANDLE()
        self.library.call("TAVRIN_CreateProofRequest", ctypes.cast(byref(request), c_void_p),
                          byref(handle))
        ended = False
        try:
            guid = native.GUID()
            self.library.call("TAVRIN_GetProofGUID", handle, byref(guid))
            self._send_rows(handle, raster, band_rows, pool)
            ended = True
            self.library.call("TAVRIN_EndProofRequest", handle)
        finally:
            if not ended:
                self.library.function("TAVRIN_AbortProofRequest")(handle)
        return Proof(self, name, guid.text())

    def _send_rows(self, handle: Any, raster: Raster, band_rows: int, pool: native.TextPool) -> None:
        data = pool.keep(ctypes.create_string_buffer(raster.data, len(raster.data)))
        stride = raster.row_stride()
        if len(raster.data) < stride * raster.height:
            raise ValueError("the raster holds fewer bytes than its rows need")
        base = ctypes.addressof(data)
        for first in range(0, raster.height, band_rows):
            rows = min(band_rows, raster.height - first)
            band = native.ImageData(base + first * stride, raster.width, rows, stride,
                                    raster.plane_stride())
            self.library.call("TAVRIN_SendImageData", handle, byref(band))

    def proof_status(self, name: str, guid: str) -> ProofState:
        pool = native.TextPool()
        state = c_uint32()
        percent = c_uint32()
        self.library.call("TAVRIN_GetProofStatus", pool.text(name), native.GUID.parse(guid),
                          byref(state), byref(percent))
        label = PROOF_STATES[state.value] if state.value < len(PROOF_STATES) else str(state.value)
        return ProofState(label, percent.value)


def _capabilities(record: Any) -> Capabilities:
    text = native.read_text
    media = tuple(
        MediaConfiguration(
            m.guid.text(), text(m.friendlyName), text(m.ink), text(m.media), text(m.screening),
            bool(m.isCalibrated), bool(m.isCertified), (m.resWidth, m.resHeight),
            bool(m.resFastScanIsWidth), text(m.colorSpace),
            tuple(m.pProfileIds[i].text() for i in range(m.nProfileIds)),
        )
        for m in _items(record.pMediaConfigurations, record.nMediaConfigurations)
    )
    layouts = tuple(
        Layout(
            l.guid.text(), text(l.name), (l.cellWidth, l.cellHeight), bool(l.allowTiling),
            bool(l.allowOffset), bool(l.allowImpositions), bool(l.isCertifiable),
        )
        for l in _items(record.pLayouts, record.nLayouts)
    )
    profiles = tuple(
        ICCProfile(p.profileId.text(), text(p.description), text(p.usageComment), p.output == 1)
        for p in _items(record.pICCProfiles, record.nICCProfiles)
    )
    remote = bool(record.remote) if hasattr(record, "remote") else None
    return Capabilities(
        text(record.fullName), text(record.controllerName), text(record.prooferType),
        text(record.product), text(record.host), record.port, remote, media, layouts,
        record.defaultLayout.text(), profiles,
    )


def _items(pointer: Any, count: int) -> Sequence[Any]:
    return [pointer[i] for i in range(count)] if pointer else []


@contextlib.contextmanager
def session(
    library: Optional[Library] = None,
    api_version: int = 10,
    language: Optional[str] = None,
) -> Iterator[Session]:
    """TAVRIN_Initialize on entry, TAVRIN_Shutdown on exit.

    library: a Library (default: Library() finds it); api_version: the API protocol version
    the records follow (2 to 10; 10 is the library's default); language: the messages'
    language (for example "en-US")."""
    lib = library or Library()
    if api_version not in PROTOCOL_VERSIONS:
        raise ValueError("API protocol versions are 2 to 10")
    lib.call("TAVRIN_SetProtocolVersion", native.GUID.parse(PROTOCOL_VERSIONS[api_version]))
    if language:
        pool = native.TextPool()
        lib.call("TAVRIN_SetLanguage", pool.text(language))
    lib.call("TAVRIN_Initialize")
    try:
        yield Session(lib, api_version)
    finally:
        lib.function("TAVRIN_Shutdown")()
