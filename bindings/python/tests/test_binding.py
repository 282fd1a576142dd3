"""The binding against the simulator's built-in lab, and its records against the header."""

from __future__ import annotations

import ctypes
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

import tavrin
from tavrin import _native as native

from conftest import SOURCE_TREE, Simulator

HEADER = SOURCE_TREE / "include" / "tavrin" / "tavrin.h"
C_NAMES = {"GUID": "TAVRIN_GUID"}


def test_error_codes_are_the_headers() -> None:
    defined = {
        name: int(value)
        for name, value in re.findall(r"#define (TAVRIN_E_\w+) (\d+)u", HEADER.read_text())
    }
    assert defined == tavrin.ERROR_CODES


def test_records_have_the_headers_layout(tmp_path: Path) -> None:
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        pytest.skip("no C compiler to read the header's layout")
    lines = []
    for record in native.RECORDS:
        c_name = C_NAMES.get(record.__name__, record.__name__)
        lines.append('printf("%s %%zu\\n", sizeof(%s));' % (record.__name__, c_name))
        for name, _type in record._fields_:
            lines.append(
                'printf("%s.%s %%zu\\n", offsetof(%s, %s));' % (record.__name__, name, c_name, name)
            )
    source = tmp_path / "layout.c"
    source.write_text(
        "#include <stddef.h>\n#include <stdio.h>\n#include <tavrin/tavrin.h>\n"
        "int main(void) {\n" + "\n".join(lines) + "\nreturn 0;\n}\n"
    )
    program = tmp_path / "layout"
    plain = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run(
        [compiler, "-I", str(SOURCE_TREE / "include"), str(source), "-o", str(program)],
        check=True,
        env=plain,
    )
    output = subprocess.check_output([str(program)], text=True, env=plain)
    expected = dict(line.split() for line in output.splitlines())
    actual = {}
    for record in native.RECORDS:
        actual[record.__name__] = str(ctypes.sizeof(record))
        for name, _type in record._fields_:
            actual["%s.%s" % (record.__name__, name)] = str(getattr(record, name).offset)
    assert actual == expected


def test_guid_texts_round_trip() -> None:
    text = "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E05}"
    assert native.GUID.parse(text).text() == text
    assert native.GUID.parse(text.lower().strip("{}")).text() == text


def lab_proofer(simulator: Simulator, name: str) -> ElementTree.Element:
    """The <Proofer> of the built-in lab's configuration file."""
    program = simulator.process.args[0]  # type: ignore[index]
    config = ElementTree.fromstring(subprocess.check_output([program, "--print-lab"], text=True))
    for proofer in config.iter("Proofer"):
        if proofer.get("name") == name:
            return proofer
    raise AssertionError("no proofer " + name)


def test_proofers_of_each_kind(lab: tavrin.Session) -> None:
    everything = lab.proofers("all")
    assert {"Sim Lab 17/Contone", "Sim Lab 17/Halftone", "Sim Lab 16"} <= set(everything)
    assert lab.proofers("phantom") == ["Harbour Site/Remote Contone"]
    assert "Harbour Site/Remote Contone" not in lab.proofers("discovered")
    assert set(lab.proofers(tavrin.PROOFER_KINDS["all"])) == set(everything)


def test_capabilities_as_dataclasses(lab: tavrin.Session, simulator: Simulator) -> None:
    caps = lab.capabilities("Sim Lab 17/Contone")
    assert isinstance(caps, tavrin.Capabilities)
    configured = lab_proofer(simulator, "Contone")
    assert (caps.full_name, caps.controller_name, caps.host, caps.port, caps.remote) == (
        "Sim Lab 17/Contone",
        "Sim Lab 17",
        "127.0.0.1",
        30208,
        False,
    )
    assert caps.product == configured.get("product")
    media = configured.findall("MediaConfigurations/MediaConfiguration")
    assert [(m.guid, m.friendly_name, m.media) for m in caps.media_configurations] == [
        (m.get("guid"), m.get("friendlyName"), m.get("media")) for m in media
    ]
    assert all(isinstance(m, tavrin.MediaConfiguration) for m in caps.media_configurations)
    layouts = configured.findall("Layouts/Layout")
    assert [(l.guid, l.name) for l in caps.layouts] == [(l.get("guid"), l.get("name")) for l in layouts]
    assert caps.default_layout == configured.find("Layouts").get("defaultLayout")  # type: ignore[union-attr]
    assert [p.profile_id for p in caps.icc_profiles] == [
        p.get("profileId") for p in configured.findall("ICCProfiles/ICCProfile")
    ]


def test_failures_raise_tavrin_error_with_the_librarys_text(lab: tavrin.Session) -> None:
    with pytest.raises(tavrin.TavrinError) as failure:
        lab.capabilities("Sim Lab 17/Nobody")
    assert failure.value.code == tavrin.TAVRIN_E_NOT_FOUND
    assert "Sim Lab 17/Nobody" in failure.value.message
    assert failure.value.function == "TAVRIN_GetProoferCapabilities"
    assert tavrin.failed(failure.value.result)


def test_watch_reports_a_proofer_the_simulator_adds(lab: tavrin.Session, simulator: Simulator) -> None:
    with lab.watch(timeout=30) as events:
        simulator.command(
            '<AddProofer controller="Sim Lab 17"><Proofer name="Py Room" dfePort="auto" '
            'uiPort="auto" family="Tollmere" product="Tollmere 44"/></AddProofer>'
        )
        seen = []
        for event in events:
            seen.append(event)
            if event == tavrin.ProoferEvent("changed", "Sim Lab 17/Py Room"):
                break
        else:
            pytest.fail("no event for the added proofer; got %r" % seen)
    assert "Sim Lab 17/Py Room" in lab.proofers("all")


def test_send_waits_until_printed(lab: tavrin.Session) -> None:
    """Needs the library's proof job exports; skipped while the library has none."""
    if not lab.can_send():
        pytest.skip("this libtavrin has no proof job exports (TAVRIN_CreateProofRequest) yet")
    width, height = 64, 40
    raster = tavrin.Raster(bytes(range(256)) * (width * height * 4 // 256), width, height)
    proof = lab.send("Sim Lab 17/Contone", raster, proof_name="from python")
    assert re.fullmatch(r"\{[0-9A-F-]{36}\}", proof.guid)
    assert proof.wait_printed(timeout=60).percent == 100


def test_library_named_by_path_must_exist() -> None:
    with pytest.raises(OSError, match="libtavrin not found"):
        tavrin.Library("/nonexistent/libtavrin.so")
