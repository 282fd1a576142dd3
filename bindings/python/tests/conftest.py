"""Fixtures: the simulator's built-in lab and one library session next to it.

The tests that need them run only inside the private network namespace that
bindings/python/run-tests makes (discovery must never reach a real network); elsewhere they
are skipped.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import Iterator, List

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import tavrin  # noqa: E402

SOURCE_TREE = Path(__file__).resolve().parents[3]


class Simulator:
    """tavrin-sim with its control channel on pipes."""

    def __init__(self, program: str) -> None:
        self.process = subprocess.Popen(
            [program],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.banner = self._until(lambda line: line == "ready")

    def _until(self, done) -> List[str]:  # type: ignore[no-untyped-def]
        assert self.process.stdout is not None
        lines = []
        for raw in self.process.stdout:
            line = raw.rstrip("\n")
            if done(line):
                return lines
            lines.append(line)
        assert self.process.stderr is not None
        raise RuntimeError("tavrin-sim ended: " + self.process.stderr.read())

    def command(self, line: str) -> List[str]:
        """Runs one control command; its output lines (an error reply raises)."""
        assert self.process.stdin is not None
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        replies = self._until(lambda reply: reply == "ok" or reply.startswith("error:"))
        return replies

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=20)


def in_private_network() -> bool:
    return os.environ.get("TAVRIN_PYTEST_IN_NAMESPACE") == "1"


@pytest.fixture(scope="session")
def simulator() -> Iterator[Simulator]:
    if not in_private_network():
        pytest.skip("runs next to the simulator only inside bindings/python/run-tests")
    program = os.environ.get("TAVRIN_SIM")
    if not program:
        pytest.skip("TAVRIN_SIM does not name tavrin-sim")
    sim = Simulator(program)
    yield sim
    sim.stop()


@pytest.fixture(scope="session")
def library() -> tavrin.Library:
    return tavrin.Library()


@pytest.fixture(scope="module")
def lab(simulator: Simulator, library: tavrin.Library) -> Iterator[tavrin.Session]:
    with tavrin.session(library) as s:
        yield s
