"""toblix-sim on a pseudo-terminal for the tests, and guarded buffers.

The tests run against the installed package (run_tests.sh installs it into a
virtual environment in the build tree) and the library that TOBLIX_LIBRARY
names; TOBLIX_SIM names the simulator.
"""
import ctypes
import os
import pathlib
import subprocess
import time

import pytest

import toblix

PORT = 3
SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[3]


def pytest_configure(config):
    # The package under test is the installed one, never the source folder.
    installed = pathlib.Path(toblix.__file__).resolve()
    assert SOURCE_ROOT / "bindings" not in installed.parents, f"toblix imported from the source tree: {installed}"


@pytest.fixture
def start_sim(monkeypatch, tmp_path):
    """start_sim(*options, port=PORT) -> the port of a fresh toblix-sim; every other port is
    unmapped. What the simulator prints goes to start_sim.output[i] for the i-th one started.
    The port maps to a link in the test's own folder, which the simulator removes before its pty
    closes: a pty number reused by another test's simulator is never reached through it."""
    simulator = os.environ.get("TOBLIX_SIM")
    if not simulator:
        pytest.skip("TOBLIX_SIM is not set (the path of toblix-sim)")
    for n in range(1, 17):
        monkeypatch.setenv(f"TOBLIX_COM{n}", "")
    running = []

    def start(*options, port=PORT):
        out = tmp_path / f"sim{len(running)}.out"
        link = tmp_path / f"sim{len(running)}.tty"
        start.output.append(out)
        process = subprocess.Popen([simulator, "--port", str(port), "--link", str(link), *options],
                                   stdout=out.open("w"))
        running.append(process)
        for _ in range(400):  # bounded: the simulator prints its line once it serves
            lines = [l for l in out.read_text().splitlines() if l.startswith(f"TOBLIX_COM{port}=")]
            if lines:
                assert lines[0] == f"TOBLIX_COM{port}={link}", lines[0]
                monkeypatch.setenv(f"TOBLIX_COM{port}", str(link))
                return port
            if process.poll() is not None:
                pytest.fail(f"toblix-sim exited with {process.returncode}")
            time.sleep(0.025)
        pytest.fail("toblix-sim printed no TOBLIX_COM line")

    start.output = []
    yield start
    for process in running:
        process.terminate()
        process.wait()


def _unescape(text):
    out, i = [], 0
    simple = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\"}
    while i < len(text):
        if text[i] != "\\":
            out.append(text[i])
            i += 1
        elif text[i + 1] in simple:
            out.append(simple[text[i + 1]])
            i += 2
        else:
            width = {"x": 2, "u": 4}[text[i + 1]]
            out.append(chr(int(text[i + 2:i + 2 + width], 16)))
            i += 2 + width
    return "".join(out)


def argument_cases():
    """share/binding_argument_cases.tsv as (kind, value, verdict, why), values unescaped."""
    lines = (SOURCE_ROOT / "share/binding_argument_cases.tsv").read_text(encoding="utf-8").splitlines()
    rows = [line.split("\t") for line in lines if line and not line.startswith("#")]
    return [(kind, _unescape(value), verdict, why) for kind, value, verdict, why in rows]


GUARD = 32
CANARY = 0xA5


class Guarded:
    """An output buffer of size elements followed by a guard that must stay untouched."""

    def __init__(self, ctype, size):
        self.size = size
        self.buffer = (ctype * (size + GUARD))()
        raw = (ctypes.c_uint8 * ctypes.sizeof(self.buffer)).from_buffer(self.buffer)
        ctypes.memset(self.buffer, CANARY, ctypes.sizeof(self.buffer))
        self._bytes = raw
        self._guard_start = size * ctypes.sizeof(ctype)

    def guard_intact(self):
        return all(b == CANARY for b in self._bytes[self._guard_start:])

    def text(self):
        data = bytes(self._bytes[:self._guard_start])
        assert b"\0" in data, "the text has no NUL inside its buffer"
        return data.split(b"\0", 1)[0].decode("latin-1")

    def value(self):
        return self.buffer[0]


@pytest.fixture
def guarded():
    made = []

    def make(ctype, size):
        buffer = Guarded(ctype, size)
        made.append(buffer)
        return buffer

    yield make
    for buffer in made:
        assert buffer.guard_intact(), "a call wrote past the end of its output buffer"


def room_cases():
    """share/room_cases.tsv as dicts by its header line's column names."""
    lines = (SOURCE_ROOT / "share/room_cases.tsv").read_text(encoding="utf-8").splitlines()
    rows = [line.split("\t") for line in lines if line and not line.startswith("#")]
    return [dict(zip(rows[0], row)) for row in rows[1:]]
