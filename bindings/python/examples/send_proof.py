"""Lists the proofers, then sends a small CMYK proof to one and waits until it is printed.

    scripts/demo --no-build -- python3 bindings/python/examples/send_proof.py "Sim Lab 17/Contone"
"""

import sys
from pathlib import Path

try:
    import tavrin
except ImportError:  # not installed: the package beside this example
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    import tavrin


def main() -> int:
    name = sys.argv[1] if len(sys.argv) > 1 else "Sim Lab 17/Contone"
    with tavrin.session() as s:
        for proofer in s.proofers("all"):
            print("proofer:", proofer)
        caps = s.capabilities(name)
        print("%s: %s, %d media configurations" % (caps.full_name, caps.product,
                                                    len(caps.media_configurations)))
        if not s.can_send():
            print("this libtavrin cannot send proofs yet")
            return 1
        width, height = 256, 128
        # A ramp of cyan and magenta, pixel-interleaved C, M, Y, K.
        pixels = bytearray()
        for y in range(height):
            for x in range(width):
                pixels += bytes((x * 255 // (width - 1), y * 255 // (height - 1), 0, 0))
        proof = s.send(name, tavrin.Raster(bytes(pixels), width, height), proof_name="ramp")
        print("sent", proof.guid)
        state = proof.wait_printed(timeout=120)
        print("state:", state.state, state.percent, "%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
