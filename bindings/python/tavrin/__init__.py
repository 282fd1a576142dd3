"""libtavrin from Python: find proofers, read their capabilities, follow their changes and
send proofs, through ctypes (no compiled extension).

    import tavrin
    with tavrin.session() as s:
        for name in s.proofers("all"):
            print(name, s.capabilities(name).product)

Failures raise TavrinError(code, message); the codes are the TAVRIN_E_ constants.
"""

from ._errors import *  # noqa: F401,F403  (the TAVRIN_E_ constants)
from ._errors import ERROR_CODES, TavrinError, error_code, event_number, failed
from ._library import ENVIRONMENT_VARIABLE, PROOF_EXPORTS, Library
from ._session import (
    NIL_GUID,
    PROOF_STATES,
    PROOFER_KINDS,
    PROTOCOL_VERSIONS,
    Capabilities,
    EventStream,
    ICCProfile,
    Layout,
    MediaConfiguration,
    Proof,
    ProoferEvent,
    ProofState,
    Raster,
    Session,
    as_raster,
    session,
)

__version__ = "1.0.0"

__all__ = [
    "Capabilities",
    "EventStream",
    "ENVIRONMENT_VARIABLE",
    "ERROR_CODES",
    "ICCProfile",
    "Layout",
    "Library",
    "MediaConfiguration",
    "NIL_GUID",
    "PROOF_EXPORTS",
    "PROOF_STATES",
    "PROOFER_KINDS",
    "PROTOCOL_VERSIONS",
    "Proof",
    "ProofState",
    "ProoferEvent",
    "Raster",
    "Session",
    "TavrinError",
    "as_raster",
    "error_code",
    "event_number",
    "failed",
    "session",
] + sorted(ERROR_CODES)
