#!/usr/bin/env python3
"""pty_links_check.py SOURCE_ROOT: no test maps a port to a pseudo-terminal's
own /dev/pts path.

A freed /dev/pts number goes to the next pseudo-terminal at once, often
another test's simulator under ctest -j: a test that opens its port after its
simulator ended (a hang-up fault, an exit) would talk to that stranger. So
every test, benchmark and binding test reaches a simulator through a link in
its own temporary folder, which the simulator removes before its pty closes
(toblix-sim --link PATH, PtyEndpoint::Link, SimulatedEncoder::Path()). This
check fails, naming the file and line, where a source
  - uses a PtyEndpoint's SlavePath() other than to check against it
    (only tests/link/sim_fixture.h makes the link from it);
  - takes toblix-sim's printed mapping or device line and never passes
    --link to the simulator;
  - opens a pseudo-terminal of its own and never links it;
  - writes a /dev/pts path into a port's mapping.
It checks its own rules on a table of samples first."""
import pathlib
import re
import sys

SOURCES = (".py", ".sh", ".cs", ".pas", ".cpp", ".h", ".c", ".cmake")
ASSERTION = re.compile(r"\b(EXPECT|ASSERT)_[A-Z_]+\(")
PRINTED_LINE = re.compile(r"""\^TOBLIX_COM|[Ss]tarts[Ww]ith\(f?"TOBLIX_COM|\^device:""")
OWN_PTY = re.compile(r"\b(openpty|posix_openpt|ttyname|ptsname(_r)?)\(")
MAPPING = re.compile(r"TOBLIX_COM|MapPort\(|dosdevices|reg add|serialdev")


# The simulator's start, or the link of a pty of one's own, stands this close
# to where its line is read or the pty opened: before it by at most BEFORE
# lines, after it by at most AFTER.
BEFORE, AFTER = 15, 5


def near(lines, index, *words):
    return any(word in line for line in lines[max(0, index - BEFORE):index + AFTER + 1] for word in words)


def findings(name, text):
    """(line number, what is wrong) for one source file."""
    found = []
    lines = text.splitlines()
    fixture = name.endswith("tests/link/sim_fixture.h")
    for index, line in enumerate(lines):
        number = index + 1
        if name.endswith((".cpp", ".h")) and not fixture and "SlavePath()" in line and not ASSERTION.search(line):
            found.append((number, "maps a pty by its own path: map SimulatedEncoder::Path() or a "
                                  "PtyEndpoint::Link in the test's own folder"))
        if PRINTED_LINE.search(line) and not near(lines, index, "--link"):
            found.append((number, "takes toblix-sim's mapping from a simulator started without --link: "
                                  "give it a link in the test's own folder"))
        if OWN_PTY.search(line) and not near(lines, index, "symlink", "Link("):
            found.append((number, "opens a pty of its own and does not link it: map a link that goes "
                                  "before the pty closes"))
        if "/dev/pts/" in line and MAPPING.search(line):
            found.append((number, "maps a port to a /dev/pts path"))
    return found


SAMPLES = [
    # name, text, flagged
    ("a.cpp", "MapPort(3, endpoint.SlavePath());", True),
    ("a.cpp", "sim::TcpEndpoint listener(encoder.endpoint->SlavePath(), {});", True),
    ("a.cpp", "EXPECT_EQ(LinkTarget(link), endpoint.SlavePath());", False),
    ("a.cpp", "sim::TcpEndpoint listener(encoder.Path(), {});", False),
    ("tests/link/sim_fixture.h", "if (!endpoint->Link(link_)) throw; // from SlavePath()", False),
    ("a.py", 'line = re.search(r"^TOBLIX_COM3=(.*)$", out)\nPopen([SIM, "--port", "3"])', True),
    ("a.py", 'line = re.search(r"^TOBLIX_COM3=(.*)$", out)\nPopen([SIM, "--link", str(link)])', False),
    ("a.py", 'pty = re.search(r"^device: (\\S+)", out)', True),
    ("a.sh", "line=$(grep \"^TOBLIX_COM$port=\" \"$out\")", True),
    ("a.sh", "\"$sim\" --link \"$work/encoder\" &\nline=$(grep '^TOBLIX_COM3=' \"$out\")", False),
    ("a.cs", 'if (!line.StartsWith("TOBLIX_COM" + port + "=")) continue;', True),
    ("a.py", "master, slave = pty.openpty()\npath = os.ttyname(slave)", True),
    ("a.py", "master, slave = pty.openpty()\nos.symlink(os.ttyname(slave), path)", False),
    # A link made far away, for something else, does not count.
    ("a.py", "path = os.ttyname(slave)\n" + "\n" * 40 + "link.symlink_to('card.mfd')", True),
    ("a.py", 'Popen([SIM, "--link", x])\n' + "\n" * 40 + 'grep "^TOBLIX_COM3="', True),
    ("a.sh", "export TOBLIX_COM3=/dev/pts/4", True),
    ("a.sh", "wine reg add 'HKLM\\Software\\Wine\\Ports' /v COM20 /d /dev/pts/$n", True),
    ("a.cpp", 'bench.SetDevice("/dev/pts/99");', False),
    ("a.py", 'env = base_env(TOBLIX_COM5=sim.device)', False),
]


def main(root):
    wrong = [(name, text, flagged) for name, text, flagged in SAMPLES if bool(findings(name, text)) != flagged]
    for name, text, flagged in wrong:
        print(f"the check itself is wrong: {name} {text!r} should {'' if flagged else 'not '}be flagged")
    if wrong:
        return 1
    root = pathlib.Path(root)
    this = pathlib.Path(__file__).resolve()
    files = [p for folder in [root / "tests", root / "bench", *sorted((root / "bindings").glob("*/tests"))]
             for p in sorted(folder.rglob("*")) if p.is_file() and p.suffix in SOURCES and p.resolve() != this]
    names = {p.relative_to(root).as_posix() for p in files}
    for expected in ("tests/cli/tools_test.py", "tests/link/sim_fixture.h", "bindings/dotnet/tests/Tests.cs"):
        if expected not in names:
            print(f"{expected} was not among the files looked at: the check looks in the wrong place")
            return 1
    failures = 0
    for path in files:
        name = path.relative_to(root).as_posix()
        for number, what in findings(name, path.read_text(errors="replace")):
            print(f"{name}:{number}: {what}")
            failures += 1
    print(f"{len(files)} files looked at, {failures} mapping a port to a pty's own path")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent))
