"""toblix and toblix-sim as a technician uses them: each run of toblix goes
through the real serial path to toblix-sim on a pseudo-terminal, driven
through the simulator's control socket."""
import fcntl
import itertools
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import termios
import time

import jsonschema
import pytest

TOBLIX = os.environ["TOBLIX"]
SIM = os.environ["TOBLIX_SIM"]
KEY = "A1B2C3D4E5F6"
TRANSPORT = "FFFFFFFFFFFF"
TIOCEXCL = getattr(termios, "TIOCEXCL", 0x540C)

# Every object toblix prints with --json.
SCHEMA = {
    "type": "object",
    "required": ["command", "result", "meaning", "notes"],
    "properties": {
        "command": {"type": "string"},
        "result": {"type": "integer"},
        "meaning": {"type": "string", "minLength": 1},
        "notes": {"type": "array", "items": {"type": "string"}},
        "blocks": {
            "type": "array",
            "items": {
                "type": "object",
                "required": ["block", "sector", "data", "trailer"],
                "additionalProperties": False,
                "properties": {
                    "block": {"type": "integer", "minimum": 0, "maximum": 255},
                    "sector": {"type": "integer", "minimum": 0, "maximum": 39},
                    "data": {"anyOf": [{"type": "null"}, {"type": "string", "pattern": "^[0-9A-F]{32}$"}]},
                    "trailer": {"type": "boolean"},
                },
            },
        },
    },
    # Data: scalars (null where there is none), or tables as lists of objects of scalars.
    "additionalProperties": {
        "anyOf": [
            {"type": ["string", "integer", "boolean", "null"]},
            {"type": "array", "items": {"type": "object",
                                        "additionalProperties": {"type": ["string", "integer", "boolean", "null"]}}},
        ]
    },
}
SHAPE_KEYS = ["command", "result", "meaning", "notes"]


def base_env(**mapping):
    """Every port number the library could reach unmapped, then the mapping."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TOBLIX_")}
    env.update({f"TOBLIX_COM{n}": "" for n in range(1, 33)})
    env.update(mapping)
    return env


def run(args, env, user=None, timeout=60):
    command = [TOBLIX, *args]
    if user:
        command = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups", *command]
    done = subprocess.run(command, env=env, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def run_json(args, env, **kw):
    code, out, err = run(["--json", *args], env, **kw)
    assert out.count("\n") == 1 and out.endswith("}\n"), f"not one object: {out!r} {err!r}"
    pairs = json.loads(out, object_pairs_hook=lambda p: p)
    assert [k for k, _ in pairs[:4]] == SHAPE_KEYS, out
    obj = json.loads(out)
    jsonschema.validate(obj, SCHEMA)
    return code, obj


class Sim:
    """toblix-sim on a pty with its control socket; its standard output (the
    wire log, the lock) in a file. .device is what a port maps to: a link in
    a folder of this simulator's own, which goes before the pty closes, so a
    pty number reused by another test's simulator is never reached through
    it (the folder is open to all, for the runs as nobody). .pty is the pty
    itself."""

    started = itertools.count()

    def __init__(self, tmp, *args, stdin=subprocess.DEVNULL, link=None):
        n = next(Sim.started)
        self.control = str(tmp / f"control-{n}.sock")
        self.out_path = tmp / f"sim-{n}.out"
        self.out = open(self.out_path, "w")
        self.folder = tempfile.mkdtemp(prefix="toblix-sim-")
        os.chmod(self.folder, 0o755)
        self.device = link or os.path.join(self.folder, "encoder")
        self.process = subprocess.Popen([SIM, "--control", self.control, "--link", self.device, *args], stdin=stdin,
                                        stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while not re.search(r"^TOBLIX_COM\d+=", self.output(), re.M):
            assert self.process.poll() is None, self.output()
            assert time.monotonic() < deadline, "toblix-sim printed no TOBLIX_COM line"
            time.sleep(0.02)
        self.pty = re.search(r"^device: (\S+)", self.output(), re.M).group(1)
        assert os.readlink(self.device) == self.pty, self.output()
        mapping = re.search(r"^TOBLIX_COM\d+=(.*)$", self.output(), re.M).group(1)
        assert mapping == self.device or mapping.startswith(("tcp://", "rfc2217://")), self.output()

    def output(self):
        return self.out_path.read_text(errors="replace")

    def send(self, line):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(20)
            s.connect(self.control)
            s.sendall(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n\n"):
                chunk = s.recv(4096)
                assert chunk, f"the control socket closed after {reply!r}"
                reply += chunk
            return reply.decode()

    def requests(self):
        return int(re.search(r"^requests: (\d+)", self.send("status"), re.M).group(1))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=20)
        self.out.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        return code


@pytest.fixture
def sims(tmp_path):
    started = []

    def start(*args, **kw):
        sim = Sim(tmp_path, *args, **kw)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


def hold_lock(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return fd


# ---- no encoder: each cause, before any card call --------------------------------

def is_root():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


CAUSES = [
    # name, simulator options (None: no simulator), mapping of port 5, run as, what the notes say
    ("unmapped by an empty variable", None, "", None, ["TOBLIX_COM5 is set but empty", "TOBLIX_COM5=/dev/ttyUSB0"]),
    ("missing device", None, "/nonexistent/ttyTOBLIX", None, ["/nonexistent/ttyTOBLIX (TOBLIX_COM5) does not exist"]),
    ("busy", [], "SIM", None, ["is busy: another program holds it"]),
    ("network port refused", None, "tcp://127.0.0.1:1", None,
     ["the network port tcp://127.0.0.1:1 (TOBLIX_COM5) could not be reached: its name does not resolve, the server refuses"]),
    ("network URL with a path", None, "tcp://127.0.0.1:4001/x", None, ["tcp://127.0.0.1:4001/x (TOBLIX_COM5) is not a valid URL"]),
    ("network URL without a port", None, "tcp://127.0.0.1", None, ["tcp://127.0.0.1 (TOBLIX_COM5) is not a valid URL"]),
    ("no permission", [], "SIM", "nobody", ["permission denied: this user may not open"]),
    ("silent", ["--silent"], "SIM", None, ["opens but does not answer"]),
    # The simulator's own listener, named with the other scheme.
    ("RFC 2217 to a raw server", ["--tcp", "127.0.0.1:0"], "LISTENER AS rfc2217", None,
     ["did not confirm COM-port control (RFC 2217): a raw TCP port is mapped as tcp://"]),
    ("raw to a Telnet server", ["--rfc2217", "127.0.0.1:0"], "LISTENER AS tcp", None,
     ["such a port is mapped as rfc2217://"]),
    ("a server that closes mid-reply", ["--tcp", "127.0.0.1:0", "--fault", "hang-up"], "LISTENER AS tcp", None,
     ["takes the connection but no reply came: it closed the connection"]),
    ("not a serial device", None, "/dev/null", None, ["/dev/null (TOBLIX_COM5) opens but refuses serial settings"]),
]


@pytest.mark.parametrize("name,sim_args,device,user,says", CAUSES, ids=[c[0] for c in CAUSES])
def test_no_encoder_says_why(sims, name, sim_args, device, user, says):
    if user and not is_root():
        pytest.skip("needs root and setpriv to run as nobody")
    sim = sims(*sim_args) if sim_args is not None else None
    if device == "SIM":
        device = sim.device
    elif device.startswith("LISTENER AS "):
        address = re.search(r"^listening: \w+://(\S+)", sim.output(), re.M).group(1)
        device = device.split()[-1] + "://" + address
    held = hold_lock(device) if name == "busy" else None
    if user:
        # As a serial device usually is: the group may use it, this user is not in the group.
        os.chmod(device, 0o660)
    try:
        code, obj = run_json(["read", "--port", "5"], base_env(TOBLIX_COM5=device), user=user)
    finally:
        if held is not None:
            os.close(held)
    assert code == 1
    assert obj["result"] == -1
    assert obj["meaning"].startswith("no encoder answered on port 5")
    for text in says:
        assert any(text in note for note in obj["notes"]), (text, obj["notes"])
    if user:
        assert any("and this user is not in it: sudo usermod -aG" in n for n in obj["notes"]), obj["notes"]
    if sim:
        # Nothing reached the card: at most the version request of the check.
        log_free = sim.requests() if "--silent" not in sim_args else 0
        # A server that hangs up does so on the check's version request.
        assert log_free == (1 if "hang-up" in sim_args else 0)


def test_an_unmapped_number_without_any_variable(tmp_path):
    env = base_env()
    del env["TOBLIX_COM5"]
    code, obj = run_json(["read", "--port", "200"], env)
    assert (code, obj["meaning"]) == (1, "no encoder answered on port 200")
    assert "port 200 maps to no device" in obj["notes"]


CARD_COMMANDS = [
    ["issue", "guest", "--room", "1-2-003", "--date", "2025-06-14"],
    ["issue", "clock"],
    ["issue", "install", "--key", KEY],
    ["format", "--system-key", KEY],
    ["read"],
    ["records"],
    ["block", "read", "--block", "4"],
    ["block", "write", "--block", "4", "--data", "00" * 16],
    ["dump"],
]


@pytest.mark.parametrize("args", CARD_COMMANDS, ids=[" ".join(a[:2]) for a in CARD_COMMANDS])
def test_every_card_command_checks_first_and_stops(sims, args):
    # Something answers, but not as an encoder, twice: the check fails
    # without a card call (one garbled reply alone is asked again).
    sim = sims("--fault", "bad-headerx2", "--log")
    code, obj = run_json([*args, "--port", "5"], base_env(TOBLIX_COM5=sim.device))
    assert code == 1 and obj["result"] == -1, obj
    assert any("but not as the encoder: not with the encoder's frames" in n for n in obj["notes"]), obj["notes"]
    assert sim.requests() == 2
    assert re.findall(r"> (\w[\w ]*?)  payload", sim.output()) == ["version", "version"]


def test_a_card_failure_says_what_it_most_often_means(sims):
    sim = sims("--card", "none")
    env = base_env(TOBLIX_COM5=sim.device)
    code, obj = run_json(["issue", "clock", "--port", "5"], env)
    assert (code, obj["result"]) == (1, 212)
    assert any("no card on the encoder" in n for n in obj["notes"]), obj
    code, obj = run_json(["block", "read", "--port", "5", "--block", "4"], env)
    assert (code, obj["result"]) == (1, 1)
    assert "no card on the encoder" in obj["meaning"]


# ---- an explicit port is the only port touched ------------------------------------

def opened_paths(trace):
    return set(re.findall(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]+)"', trace))


@pytest.mark.parametrize("args", [
    ["link", "--port", "5"],
    ["version", "--port", "COM5"],
    ["block", "read", "--port", "5", "--block", "1"],
    ["read", "--port", "5"],
    ["dump", "--port", "DEVICE", "--size", "1k"],
], ids=["link", "version COM5", "block read", "read", "dump by path"])
@pytest.mark.parametrize("answers", [True, False], ids=["answers", "does not answer"])
def test_an_explicit_port_is_the_only_port_touched(sims, tmp_path, args, answers):
    if shutil.which("strace") is None:
        pytest.skip("strace is missing")
    target = sims() if answers else sims("--fault", "bad-headerx2")
    other = sims()
    mapping = {f"TOBLIX_COM{n}": other.device for n in range(1, 17) if n != 5}
    env = base_env(TOBLIX_COM5=target.device, **mapping)
    # A sanitizer build's leak check cannot run under ptrace.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    args = [target.device if a == "DEVICE" else a for a in args]
    trace = tmp_path / "trace"
    done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", str(trace), TOBLIX, *args],
                          env=env, capture_output=True, timeout=120)
    assert done.returncode == (0 if answers else 1), done.stdout + done.stderr
    opened = opened_paths(trace.read_text())
    assert target.device in opened
    assert other.device not in opened and other.pty not in opened, "another mapped port was opened"
    assert not any(re.match(r"/dev/tty(S|USB|ACM)\d", p) for p in opened), opened
    assert other.requests() == 0


def test_toblix_port_gives_the_default(sims):
    sim = sims()
    env = base_env(TOBLIX_COM5=sim.device, TOBLIX_PORT="COM5")
    code, obj = run_json(["link"], env)
    assert (code, obj["port"], obj["encoder_version"]) == (0, 5, "57EN1.01")
    code, obj = run_json(["read"], base_env())
    assert (code, obj["result"]) == (2, 2) and "TOBLIX_PORT" in obj["meaning"]


# ---- toblix ports -------------------------------------------------------------------

def test_ports_lists_each_number_and_never_writes_without_probe(sims):
    sim = sims()
    env = base_env(TOBLIX_COM5=sim.device, TOBLIX_COM6="/nonexistent/ttyTOBLIX", TOBLIX_COM7=sim.device,
                   TOBLIX_COM3="tcp://127.0.0.1:1", TOBLIX_COM4="tcp://127.0.0.1")
    held = hold_lock(sim.device)
    try:
        code, obj = run_json(["ports", "--bound", "8"], env)
        assert code == 0
        rows = {row["port"]: row for row in obj["ports"]}
        assert sorted(rows) == list(range(1, 9))
        assert rows[5]["device"] == sim.device and rows[5]["mapped_by"] == "TOBLIX_COM5"
        assert (rows[5]["exists"], rows[5]["busy"], rows[5]["readable"]) == (True, True, True)
        assert (rows[6]["exists"], rows[6]["busy"]) == (False, False)
        # A URL is not looked at on the network, but one without its port maps to nothing.
        assert (rows[3]["exists"], rows[3]["readable"]) == (True, True)
        assert (rows[4]["exists"], rows[4]["readable"]) == (False, False)
        assert any("not connected to without --probe" in note for note in obj["notes"]), obj["notes"]
        assert rows[1]["mapped_by"] == "TOBLIX_COM1 is empty" and rows[1]["device"] is None
        assert sim.requests() == 0, "ports wrote to a port without --probe"
    finally:
        os.close(held)
    code, obj = run_json(["ports", "--bound", "8", "--probe"], env)
    rows = {row["port"]: row for row in obj["ports"]}
    assert (rows[5]["busy"], rows[5]["encoder"], rows[5]["encoder_version"]) == (False, "answers", "57EN1.01")
    assert rows[6]["encoder"] == "-"
    assert sim.requests() == 2  # ports 5 and 7 lead to the same simulator


# ---- dumps and restores ------------------------------------------------------------

OLD = b"last week's card\n"


def rekey_sector(env, sector, key):
    trailer = sector * 4 + 3
    data = key + "FF078069" + "FFFFFFFFFFFF"
    code, out, err = run(["block", "write", "--port", "5", "--block", str(trailer), "--trailer", "--data", data], env)
    assert code == 0, out + err


@pytest.mark.parametrize("card,extra,status,written,says", [
    (["--card", "none"], [], 1, None, "was left as it was"),
    (["--card", "none"], ["--partial"], 1, None, "was left as it was"),
    ([], ["REKEY"], 1, None, "blocks no key opened: 8-11"),
    ([], ["REKEY", "--partial"], 0, 1024, "blocks no key opened: 8-11"),
    ([], ["REKEY", "--key", KEY, "--key", TRANSPORT], 0, 1024, None),
    (["--card", "4k"], [], 0, 4096, None),
    (["--card", "4k"], ["--size", "1k"], 0, 1024, "the card announces 4K"),
], ids=["no card", "no card, partial", "a sector unopened", "partial", "every key", "4K by its SAK", "size mismatch"])
def test_a_dump_replaces_its_file_only_when_complete(sims, tmp_path, card, extra, status, written, says):
    sim = sims(*card)
    env = base_env(TOBLIX_COM5=sim.device)
    if "REKEY" in extra:
        rekey_sector(env, 2, KEY)
        extra = [e for e in extra if e != "REKEY"]
    out = tmp_path / "card.mfd"
    out.write_bytes(OLD)
    code, obj = run_json(["dump", "--port", "5", "--out", str(out), *extra], env)
    assert code == status, obj
    if written is None:
        assert out.read_bytes() == OLD
        assert not [p for p in tmp_path.iterdir() if p.name.startswith(".toblix")], "a temporary file stayed"
    else:
        assert len(out.read_bytes()) == written
        assert obj["file"] == str(out)
    if says:
        assert any(says in n for n in obj["notes"]), obj["notes"]
    unread = [b["block"] for b in obj.get("blocks", []) if b["data"] is None]
    assert unread == ([] if status == 0 and "--partial" not in extra else unread)


def test_restore_writes_data_blocks_verified_and_refusals_reported(sims, tmp_path):
    sim = sims("--log")
    env = base_env(TOBLIX_COM5=sim.device)
    code, out, err = run(["issue", "guest", "--port", "5", "--room", "1-2-003", "--date", "2025-06-14",
                          "--card-number", "1001"], env)
    assert code == 0, out + err
    dump = tmp_path / "guest.eml"
    assert run(["dump", "--port", "5", "--out", str(dump)], env)[0] == 0
    # A blank card of the same serial number, one sector of it under another key.
    assert sim.send("card 1k A1B2C3D4").startswith("ok:")
    rekey_sector(env, 3, KEY)
    before = len(sim.output().splitlines())
    code, obj = run_json(["restore", "--port", "5", "--in", str(dump)], env)
    assert code == 1
    assert [row["block"] for row in obj["refused"]] == [12, 13, 14]
    # 64 blocks: block 0 and 16 trailers are left alone, 47 data blocks remain.
    assert obj["written"] == 47 - 3 and obj["trailers_skipped"] == 16
    writes = re.findall(r"> block write  payload (\w\w)", "\n".join(sim.output().splitlines()[before:]))
    blocks = sorted({int(b, 16) for b in writes})
    assert 0 not in blocks and not [b for b in blocks if b % 4 == 3], blocks
    code, obj = run_json(["read", "--port", "5"], env)
    assert (code, obj["kind"], obj["card_number"]) == (0, "guest", 1001)
    # With the sector's key too, and the trailers.
    code, obj = run_json(["restore", "--port", "5", "--in", str(dump), "--key", TRANSPORT, "--key", KEY,
                          "--trailers"], env)
    assert (code, obj["refused"], obj["written"]) == (0, [], 47 + 16), obj


# ---- one JSON shape for every command ----------------------------------------------

def every_command(dump):
    return [
        (["link", "--port", "5"], 0),
        (["link", "--bound", "3"], 1),
        (["ports", "--bound", "6"], 0),
        (["version"], 0),
        (["version", "--port", "5"], 0),
        (["format", "--port", "5", "--system-key", KEY], 0),
        (["issue", "guest", "--port", "5", "--key", KEY, "--room", "1-2-003", "--date", "2025-06-14"], 0),
        (["read", "--port", "5", "--key", KEY], 0),
        (["issue", "datareg", "--port", "5", "--block", "8"], 0),
        (["records", "--port", "5", "--block", "8"], 0),
        (["issue", "clear", "--port", "5", "--block", "12"], 0),
        (["issue", "checkout", "--port", "5", "--block", "16"], 0),
        (["issue", "stop", "--port", "5", "--block", "20", "--value", "7"], 0),
        (["issue", "blacklist", "--port", "5", "--block", "24", "--value", "9"], 0),
        (["issue", "cipher", "--port", "5", "--block", "28", "--level", "3", "--room", "1-2-003"], 0),
        (["issue", "delete", "--port", "5", "--block", "32"], 0),
        (["issue", "clock", "--port", "5", "--block", "40"], 0),
        (["issue", "install", "--port", "5", "--key", KEY], 0),
        (["block", "read", "--port", "5", "--block", "5", "--key", KEY], 0),
        (["block", "read", "--port", "5", "--block", "5"], 1),
        (["block", "write", "--port", "5", "--block", "44", "--data", "11" * 16], 0),
        (["dump", "--port", "5", "--key", KEY, "--out", dump], 1),
        (["dump", "--port", "5", "--key", KEY, "--key", TRANSPORT, "--out", dump], 0),
        (["restore", "--port", "5", "--in", dump, "--key", KEY, "--key", TRANSPORT], 0),
        (["util", "xorss", "12345678", "0000FFFF"], 0),
        (["util", "xorcheck", "1234"], 0),
        (["util", "hex2dec", "1A"], 0),
        (["util", "and", "12", "10"], 0),
        (["util", "code", "ROOM103", "--data", "0102030405060708090A0B0C"], 0),
        (["util", "append", dump + ".log", "a line"], 0),
        (["help"], 0),
        (["help", "issue", "guest"], 0),
        (["read", "--port", "0"], 2),
        (["read", "--port"], 2),
        (["frobnicate"], 2),
        (["block", "write", "--port", "5", "--block", "7", "--data", "00" * 16], 2),
        (["read", "--port", "6"], 1),
    ]


def test_every_command_prints_one_object_of_one_shape(sims, tmp_path):
    sim = sims()
    env = base_env(TOBLIX_COM5=sim.device, TOBLIX_COM6="/nonexistent/ttyTOBLIX")
    for args, status in every_command(str(tmp_path / "card.mfd")):
        code, obj = run_json(args, env)
        assert code == status, (args, obj)
        assert (obj["result"] == 0) == (code == 0), (args, obj)
        if status == 2:
            assert obj["result"] == 2 and "nothing was sent" in obj["notes"][0], obj
        words = [a for a in args[:2] if not a.startswith("-")]
        named = " ".join(words) if words[0] in ("issue", "block", "util") else words[0]
        assert obj["command"] == (named if status != 2 or words[0] != "frobnicate" else ""), (args, obj)


def test_text_that_is_not_utf8_still_parses(tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/caf\xe9.log"
    done = subprocess.run([os.fsencode(TOBLIX), b"--json", b"util", b"append", name, b"x\xff"], env=base_env(),
                          capture_output=True, timeout=30)
    assert done.returncode == 0
    obj = json.loads(done.stdout.decode("ascii"))
    jsonschema.validate(obj, SCHEMA)
    assert obj["file"].endswith("/caf\u00e9.log")


def test_the_small_things(sims):
    code, out, err = run([], base_env())
    assert code == 0 and "Subcommands:" in out and "ports" in out and "restore" in out
    code, out, _ = run(["--version"], base_env())
    assert code == 0 and re.match(r"toblix \d+\.\d+\.\d+ \(library MF1 20\.00-090908\)", out)
    code, out, _ = run(["help"], base_env())
    assert code == 0 and out.startswith("toblix: issue and read") and "restore" in out
    code, out, _ = run(["help", "dump"], base_env())
    assert code == 0 and "--size 1k|4k" in out and "--port N|COMn|PATH" in out
    code, out, _ = run(["help", "issue", "guest"], base_env())
    assert "Usage: toblix issue guest [OPTIONS]" in out
    assert "--block N (default 4)" in out and "--card-number N (default 0)" in out
    code, _, err = run(["read", "--port"], base_env())
    assert code == 2 and "toblix: --port needs a value" in err and "required TEXT" not in err
    code, _, err = run(["read", "--frobnicate"], base_env())
    assert code == 2 and "unknown option '--frobnicate'" in err
    code, _, err = run(["--frobnicate"], base_env())
    assert code == 2 and "unknown option '--frobnicate'" in err
    code, obj = run_json(["--version"], base_env())
    assert (code, obj["command"], obj["library_version"]) == (0, "version", "MF1 20.00-090908"), obj
    assert re.fullmatch(r"\d+\.\d+\.\d+", obj["tool_version"]), obj
    sim = sims()
    code, out, _ = run(["read", "--port", "5", "--block", "8"], base_env(TOBLIX_COM5=sim.device))
    code, out, _ = run(["ports", "--bound", "2"], base_env())
    assert out.startswith("Ports 1 to 2") and "Port numbers and their devices" in out


# ---- toblix-sim: faults, console, log, robustness ----------------------------------

FAULTS = [
    # --fault, command, the library's result
    ("no-reply@2", ["block", "read", "--block", "1"], 253),
    ("status:4@2", ["block", "read", "--block", "1"], 4),
    ("wrong-check@2", ["block", "read", "--block", "1"], 240),
    ("bad-header@2", ["block", "read", "--block", "1"], 235),
    ("noise:20@2", ["block", "read", "--block", "1"], 0),
    ("cut-reply@2", ["block", "read", "--block", "1"], 253),
    ("lone-escape@2", ["block", "read", "--block", "1"], 240),
    ("oversize@2", ["block", "read", "--block", "1"], 235),
    ("delay:300@2", ["block", "read", "--block", "1"], 0),
    ("hang-up@2", ["block", "read", "--block", "1"], 253),
    ("payload:3x2", ["version"], 239),
    ("status:146", ["version"], 253),
    ("header-only@2", ["block", "read", "--block", "1"], 133),
]


@pytest.mark.parametrize("fault,args,result", FAULTS, ids=[f[0] for f in FAULTS])
def test_every_fault_from_the_command_line(sims, fault, args, result):
    sim = sims("--fault", fault)
    env = base_env(TOBLIX_COM5=sim.device)
    if args == ["version"]:
        # The version request is the check itself.
        code, obj = run_json(["version", "--port", "5"], env)
        assert obj["result"] == -1 and f"gave {result}:" in " ".join(obj["notes"]), obj
        return
    code, obj = run_json([*args, "--port", "5"], env)
    assert (code != 0, obj["result"]) == (result != 0, result), obj


def test_a_fault_on_the_nth_request_count_times(sims):
    sim = sims("--fault", "status:4@2x2")
    env = base_env(TOBLIX_COM5=sim.device)
    assert run_json(["block", "read", "--port", "5", "--block", "1"], env)[1]["result"] == 4
    assert "faults to come: status:4@1x1" in sim.send("status")


def test_the_console_swaps_cards_without_a_restart(sims, tmp_path):
    sim = sims("--log", "--save", str(tmp_path / "saved.mfd"))
    env = base_env(TOBLIX_COM5=sim.device)
    block0 = ["block", "read", "--port", "5", "--block", "0"]
    assert sim.send("card 4k 11223344") == "ok: a new 4k card 11223344 is on the encoder\n\n"
    assert run_json(block0, env)[1]["blocks"][0]["data"].startswith("112233444418")
    assert sim.send("card save " + str(tmp_path / "4k.mfd")).startswith("ok:")
    assert sim.send("card none").startswith("ok:")
    assert run_json(block0, env)[1]["result"] == 1
    assert sim.send("card load " + str(tmp_path / "4k.mfd")).startswith("ok: the card of")
    assert run_json(block0, env)[1]["blocks"][0]["data"].startswith("112233444418")
    # The lock finds the data-register card's header wherever it is (block 8 here).
    assert sim.send("lock events 2").startswith("ok:")
    assert run(["issue", "datareg", "--port", "5", "--block", "8"], env)[0] == 0
    code, obj = run_json(["records", "--port", "5", "--block", "8"], env)
    assert (code, obj["count"], len(obj["events"])) == (0, 2, 2)
    assert "lock: logged 2 events on the card (header block 8)" in sim.output()
    status = sim.send("status")
    assert f"device: {sim.pty}\ncard: 4k 11223344\n" in status and "lock: off" in status
    assert sim.send("bogus").startswith("error: unknown command 'bogus'")
    assert "commands:" in sim.send("help")
    # The log: time stamp, the command by name, the payload, the status by meaning.
    assert re.search(r"^\d\d:\d\d:\d\d\.\d{3} > block read  payload 00 01 ", sim.output(), re.M)
    assert re.search(r"^\d\d:\d\d:\d\d\.\d{3} < status 0x01 no card on the encoder  payload -$", sim.output(), re.M)
    assert sim.send("log off").startswith("ok:")
    lines = len(sim.output().splitlines())
    run(block0, env)
    assert len(sim.output().splitlines()) == lines
    assert sim.send("quit").startswith("ok: quitting")
    assert sim.process.wait(timeout=20) == 0
    assert (tmp_path / "saved.mfd").read_bytes()[:4] == bytes.fromhex("11223344")
    assert not os.path.exists(sim.control)


def test_the_console_on_standard_input(sims):
    read, write = os.pipe()
    sim = sims(stdin=read)
    os.close(read)
    os.write(write, b"card 4k 55667788\nstatus\n")
    deadline = time.monotonic() + 20
    while "card: 4k 55667788" not in sim.output():
        assert time.monotonic() < deadline, sim.output()
        time.sleep(0.05)
    os.close(write)  # the end of standard input does not end the simulator
    assert sim.requests() == 0 and sim.process.poll() is None


# ---- the simulator's link: gone before its pty closes -------------------------------

def quit_on_standard_input(sim, stdin):
    os.write(stdin, b"quit\n")


@pytest.mark.parametrize("end", [
    lambda sim, stdin: sim.process.send_signal(signal.SIGTERM),
    lambda sim, stdin: sim.process.send_signal(signal.SIGINT),
    lambda sim, stdin: sim.process.send_signal(signal.SIGHUP),
    lambda sim, stdin: sim.send("quit"),
    quit_on_standard_input,
], ids=["SIGTERM", "SIGINT", "SIGHUP", "quit on the control socket", "quit on standard input"])
def test_the_link_goes_however_the_simulator_ends(sims, end):
    read, write = os.pipe()
    sim = sims(stdin=read)
    os.close(read)
    try:
        assert run_json(["version", "--port", "5"], base_env(TOBLIX_COM5=sim.device))[0] == 0
        end(sim, write)
        assert sim.process.wait(timeout=20) == 0
    finally:
        os.close(write)
    assert not os.path.lexists(sim.device)


def test_the_link_goes_with_a_hang_up_and_the_port_then_leads_nowhere(sims):
    sim = sims("--fault", "hang-up")
    env = base_env(TOBLIX_COM5=sim.device)
    assert run_json(["version", "--port", "5"], env)[0] == 1
    assert not os.path.lexists(sim.device) and sim.process.poll() is None
    code, obj = run_json(["version", "--port", "5"], env)
    assert code == 1 and any("does not exist" in n for n in obj["notes"]), obj
    assert sim.requests() == 1


def test_a_link_a_killed_simulator_left_is_taken_over(sims, tmp_path):
    link = str(tmp_path / "com5")
    killed = sims(link=link)
    killed.process.kill()
    killed.process.wait(timeout=20)
    assert os.readlink(link) == killed.pty  # a killed simulator cannot take its link away
    sim = sims(link=link)
    assert os.readlink(link) == sim.pty
    assert run_json(["version", "--port", "5"], base_env(TOBLIX_COM5=link))[0] == 0
    assert sim.requests() == 1


def test_the_link_never_replaces_a_file_and_goes_when_the_start_fails_past_it(tmp_path):
    kept = tmp_path / "card.mfd"
    kept.write_text("keep")
    done = subprocess.run([SIM, "--link", str(kept)], capture_output=True, timeout=30)
    assert done.returncode == 2 and kept.read_text() == "keep"
    assert "something that is not a link is there, and is kept" in done.stderr.decode(), done.stderr
    # A console socket that cannot be made ends the start after the link was made.
    link = tmp_path / "com5"
    done = subprocess.run([SIM, "--link", str(link), "--control", str(kept)], capture_output=True, timeout=30)
    assert done.returncode == 2 and kept.read_text() == "keep", done.stderr
    assert not os.path.lexists(link)


@pytest.mark.parametrize("linked", [False, True], ids=["its pty", "a link"])
def test_the_simulator_names_its_pty_and_the_line_that_maps_it(tmp_path, linked):
    link = tmp_path / "com7"
    out_path = tmp_path / "sim.out"
    with open(out_path, "w") as out:
        process = subprocess.Popen([SIM, "--port", "7", *(["--link", str(link)] if linked else [])],
                                   stdout=out, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 20
        while "TOBLIX_COM7=" not in out_path.read_text():
            assert process.poll() is None and time.monotonic() < deadline, out_path.read_text()
            time.sleep(0.02)
        lines = out_path.read_text().splitlines()
        pty = lines[0].removeprefix("device: ")
        assert pty.startswith("/dev/pts/") and stat.S_ISCHR(os.stat(pty).st_mode), lines
        mapped = str(link) if linked else pty
        assert lines[:3 if linked else 2] == [f"device: {pty}", *([f"link: {link}"] if linked else []),
                                              f"TOBLIX_COM7={mapped}"]
        assert os.path.realpath(mapped) == pty
    finally:
        process.terminate()
        process.wait(timeout=20)


@pytest.mark.parametrize("args,says", [
    (["--dump", "x.mfd", "--card", "4k"], "leave out --card and --uid"),
    (["--dump", "x.mfd", "--uid", "11223344"], "leave out --card and --uid"),
    (["--save", "/nonexistent/folder/card.mfd"], "--save /nonexistent/folder/card.mfd cannot be written"),
    (["--bogus"], "unknown option --bogus"),
    (["--bogus", "1"], "unknown option --bogus"),
    (["--fault", "nonsense"], "unknown fault 'nonsense'"),
    (["--fault", "status:300"], "bad BYTE '300'"),
    (["--fault", "status"], "status needs its BYTE, such as status:4"),
    (["--dump", "."], "cannot read .: Is a directory"),
    (["--dump", "missing.mfd"], "cannot read missing.mfd: No such file or directory"),
], ids=["dump and card", "dump and uid", "save unwritable", "unknown option", "unknown option with value",
        "unknown fault", "bad argument", "status without its byte", "dump a directory", "dump missing"])
def test_the_simulator_refuses_what_it_would_ignore(tmp_path, args, says):
    done = subprocess.run([SIM, *args], capture_output=True, timeout=30, cwd=tmp_path)
    assert done.returncode == 2
    assert says in done.stderr.decode(), done.stderr


def test_the_control_socket_is_for_its_user_alone_and_never_replaces_a_file(sims, tmp_path):
    sim = sims()
    assert os.stat(sim.control).st_mode & 0o777 == 0o600
    other = tmp_path / "not-a-socket"
    other.write_text("keep")
    done = subprocess.run([SIM, "--control", str(other)], capture_output=True, timeout=30)
    assert done.returncode == 2 and other.read_text() == "keep"


def test_a_host_killed_mid_exchange_leaves_no_exclusive_line(sims):
    if not is_root():
        pytest.skip("needs root and setpriv to open the line as nobody")
    sim = sims("--fault", "delay:300")
    os.chmod(sim.device, 0o666)
    pid = os.fork()
    if pid == 0:  # a host that takes the line exclusively and dies before the reply
        fd = os.open(sim.device, os.O_RDWR | os.O_NOCTTY)
        fcntl.ioctl(fd, TIOCEXCL)
        os.write(fd, bytes.fromhex("7EFF03808D00") + b"\x00\x00\x7E")
        os.kill(os.getpid(), signal.SIGKILL)
    os.waitpid(pid, 0)
    time.sleep(0.5)  # the delayed reply has gone out
    code, obj = run_json(["version", "--port", "5"], base_env(TOBLIX_COM5=sim.device), user="nobody")
    assert (code, obj.get("encoder_version")) == (0, "57EN1.01"), obj


# ---- dumps and restores that cannot destroy a card -----------------------------------

def wire_writes(sim, since):
    """The blocks written since line since of the wire log."""
    lines = "\n".join(sim.output().splitlines()[since:])
    return sorted({int(b, 16) for b in re.findall(r"> block write  payload (\w\w)", lines)})


def test_a_partial_dump_restored_leaves_the_blocks_it_did_not_read(sims, tmp_path):
    sim = sims("--log")
    env = base_env(TOBLIX_COM5=sim.device)
    rekey_sector(env, 2, KEY)
    assert run(["block", "write", "--port", "5", "--block", "8", "--key", KEY, "--data", "5A" * 16], env)[0] == 0
    dump = tmp_path / "card.mfd"
    code, obj = run_json(["dump", "--port", "5", "--partial", "--out", str(dump)], env)
    assert (code, obj["unread_file"]) == (0, str(dump) + ".unread"), obj
    listed = [line for line in (tmp_path / "card.mfd.unread").read_text().splitlines() if not line.startswith("#")]
    assert listed == ["8", "9", "10", "11"]
    # With the key that opens sector 2 and the trailers asked for, the zeros
    # standing for blocks 8 to 11 are still never written.
    before = len(sim.output().splitlines())
    code, obj = run_json(["restore", "--port", "5", "--in", str(dump), "--key", TRANSPORT, "--key", KEY,
                          "--trailers"], env)
    assert (code, obj["unread_skipped"], obj["refused"]) == (0, 4, []), obj
    assert not set(wire_writes(sim, before)) & {8, 9, 10, 11}
    code, obj = run_json(["block", "read", "--port", "5", "--block", "8", "--key", KEY], env)
    assert (code, obj["blocks"][0]["data"]) == (0, "5A" * 16)
    # A complete dump drops the list of the earlier one.
    assert run(["dump", "--port", "5", "--key", TRANSPORT, "--key", KEY, "--out", str(dump)], env)[0] == 0
    assert not (tmp_path / "card.mfd.unread").exists()
    # A list that does not read as block numbers stops the restore before anything.
    (tmp_path / "card.mfd.unread").write_text("8\neight\n")
    code, obj = run_json(["restore", "--port", "5", "--in", str(dump)], env)
    assert code == 2 and "line 2 'eight' is not a block number" in obj["meaning"], obj


def test_a_zero_trailer_is_never_written(sims, tmp_path):
    sim = sims("--log")
    env = base_env(TOBLIX_COM5=sim.device)
    before = len(sim.output().splitlines())
    code, obj = run_json(["block", "write", "--port", "5", "--block", "7", "--trailer", "--data", "00" * 16], env)
    assert code == 2 and "its access bytes 000000 (bytes 6-8) contradict themselves" in obj["meaning"], obj
    dump = tmp_path / "card.mfd"
    assert run(["dump", "--port", "5", "--out", str(dump)], env)[0] == 0
    raw = bytearray(dump.read_bytes())
    raw[7 * 16:8 * 16] = bytes(16)   # the trailer of sector 1: key 000000000000, access bytes 00 00 00
    dump.write_bytes(bytes(raw))
    code, obj = run_json(["restore", "--port", "5", "--in", str(dump), "--trailers"], env)
    assert code == 1 and [r["block"] for r in obj["refused"]] == [7], obj
    assert "contradict themselves" in obj["refused"][0]["meaning"]
    assert 7 not in wire_writes(sim, before)
    assert run(["block", "read", "--port", "5", "--block", "4"], env)[0] == 0   # sector 1 still opens


def mid_dump(sim, env, args, console, after=30):
    """toblix ARGS with a pause at request AFTER, during which the console line is sent."""
    sim.send(f"fault delay:1500@{after}")
    start = sim.requests()
    done = subprocess.Popen([TOBLIX, "--json", *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while sim.requests() < start + after - 1:
        assert time.monotonic() < deadline and done.poll() is None, "the command ended before the pause"
        time.sleep(0.02)
    assert sim.send(console).startswith("ok")
    out, _ = done.communicate(timeout=60)
    return done.returncode, json.loads(out)


@pytest.mark.parametrize("console, says", [
    ("card 1k 0BADCAFE", "the card changed during the dump"),
    ("card none", "the card was taken away"),
], ids=["swapped", "taken away"])
def test_a_dump_of_two_cards_fails_and_keeps_the_old_file(sims, tmp_path, console, says):
    sim = sims()
    env = base_env(TOBLIX_COM5=sim.device)
    out = tmp_path / "card.mfd"
    out.write_bytes(OLD)
    code, obj = mid_dump(sim, env, ["dump", "--port", "5", "--out", str(out)], console)
    assert (code, obj["result"]) == (1, 1), obj
    assert obj["meaning"].startswith(says), obj
    assert out.read_bytes() == OLD and not (tmp_path / "card.mfd.unread").exists()


def test_a_restore_onto_a_card_swapped_midway_stops(sims, tmp_path):
    sim = sims()
    env = base_env(TOBLIX_COM5=sim.device)
    dump = tmp_path / "card.mfd"
    assert run(["dump", "--port", "5", "--out", str(dump)], env)[0] == 0
    code, obj = mid_dump(sim, env, ["restore", "--port", "5", "--in", str(dump)], "card 1k 0BADCAFE")
    assert (code, obj["meaning"]) == (1, "the card changed during the restore"), obj


def test_a_port_that_fails_mid_dump_is_named(sims, tmp_path):
    sim = sims()
    env = base_env(TOBLIX_COM5=sim.device)
    sim.send("fault hang-up@20")
    code, obj = run_json(["dump", "--port", "5", "--out", str(tmp_path / "card.mfd")], env)
    assert code == 1 and obj["meaning"].startswith(f"the port failed during the dump: port 5 ({sim.device}) at block"), obj
    assert not (tmp_path / "card.mfd").exists()


def test_a_4k_dump_is_not_restored_onto_a_1k_card(sims, tmp_path):
    sim = sims("--card", "4k", "--log")
    env = base_env(TOBLIX_COM5=sim.device)
    dump = tmp_path / "big.mfd"
    assert run(["dump", "--port", "5", "--out", str(dump)], env)[0] == 0
    assert sim.send("card 1k").startswith("ok")
    before = len(sim.output().splitlines())
    code, obj = run_json(["restore", "--port", "5", "--in", str(dump)], env)
    assert code == 1 and obj["meaning"] == "the dump and the card differ in size: nothing was written", obj
    assert any("the dump holds 256 blocks (4K), the card on the encoder announces 1K" in n for n in obj["notes"])
    assert wire_writes(sim, before) == []


@pytest.mark.parametrize("old_mode, umask, mode", [
    (None, 0o000, 0o600),
    (None, 0o022, 0o600),
    (0o644, 0o022, 0o600),
    (0o400, 0o022, 0o400),
], ids=["new, no umask", "new", "world-readable before", "stricter before"])
def test_dump_files_keep_their_keys_to_their_owner(sims, tmp_path, old_mode, umask, mode):
    sim = sims()
    env = base_env(TOBLIX_COM5=sim.device)
    out = tmp_path / "card.mfd"
    if old_mode is not None:
        out.write_bytes(OLD)
        out.chmod(old_mode)
    old = os.umask(umask)
    try:
        assert run(["dump", "--port", "5", "--out", str(out)], env)[0] == 0
    finally:
        os.umask(old)
    assert os.stat(out).st_mode & 0o777 == mode
    assert len(out.read_bytes()) == 1024


def test_a_dump_through_a_link_replaces_the_link_target(sims, tmp_path):
    sim = sims()
    env = base_env(TOBLIX_COM5=sim.device)
    (tmp_path / "cards").mkdir()
    target = tmp_path / "cards" / "guest.mfd"
    target.write_bytes(OLD)
    link = tmp_path / "latest.mfd"
    link.symlink_to("cards/guest.mfd")
    assert run(["dump", "--port", "5", "--out", str(link)], env)[0] == 0
    assert link.is_symlink() and os.readlink(link) == "cards/guest.mfd"
    assert len(target.read_bytes()) == 1024
    # A link to a file not there yet: the file is made where the link points.
    dangling = tmp_path / "next.mfd"
    dangling.symlink_to("cards/next.mfd")
    assert run(["dump", "--port", "5", "--out", str(dangling)], env)[0] == 0
    assert dangling.is_symlink() and len((tmp_path / "cards" / "next.mfd").read_bytes()) == 1024


def test_the_console_refuses_a_directory_and_runs_on(sims, tmp_path):
    sim = sims()
    assert sim.send(f"card load {tmp_path}").startswith(f"error: cannot read {tmp_path}: Is a directory")
    assert sim.send(f"card save {tmp_path}").startswith("error: cannot write")
    assert "card: 1k A1B2C3D4" in sim.send("status")
    code, _, err = run(["restore", "--port", "5", "--in", str(tmp_path / "x.mfd")], base_env(TOBLIX_COM5=sim.device))
    assert code == 2 and "cannot read it: No such file or directory" in err
    (tmp_path / "dir.mfd").mkdir()
    code, _, err = run(["restore", "--port", "5", "--in", str(tmp_path / "dir.mfd")], base_env(TOBLIX_COM5=sim.device))
    assert code == 2 and "cannot read it: Is a directory" in err


# ---- causes named right ------------------------------------------------------------

class FakeDevice:
    """A pseudo-terminal that echoes what it is sent, or answers each write with a line of text."""

    def __init__(self, mode):
        import pty
        import threading
        import tty
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        # Reached through a link that goes before the pty closes, as the simulator's is.
        self.folder = tempfile.mkdtemp(prefix="toblix-fake-")
        self.path = os.path.join(self.folder, "device")
        os.symlink(os.ttyname(self.slave), self.path)
        self.mode, self.running = mode, True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        import select
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.master, 1024)
            except OSError:
                return
            os.write(self.master, data if self.mode == "echo" else b"SSH-2.0-OpenSSH_9.2p1 HELLO GARBAGE\r\n")

    def close(self):
        self.running = False
        self.thread.join(timeout=5)
        shutil.rmtree(self.folder)
        os.close(self.master)
        os.close(self.slave)


@pytest.mark.parametrize("mode, says", [
    ("echo", "but not as the encoder: it echoes every byte it is sent"),
    ("garbage", "but not as the encoder: it sends bytes that hold no reply frame"),
])
@pytest.mark.parametrize("args", [["link", "--port", "7"], ["version", "--port", "7"], ["read", "--port", "7"]],
                         ids=["link", "version", "read"])
def test_a_device_that_is_not_the_encoder_is_named_so(mode, says, args):
    device = FakeDevice(mode)
    try:
        code, obj = run_json(args, base_env(TOBLIX_COM7=device.path))
    finally:
        device.close()
    assert (code, obj["result"]) == (1, -1), obj
    assert any(says in n for n in obj["notes"]), obj["notes"]


def test_one_garbled_reply_is_asked_again_before_another_device_is_blamed(sims):
    # The end of a reply that a killed host never read arrives before the next host's.
    sim = sims("--fault", "stray-tail")
    code, obj = run_json(["link", "--port", "5"], base_env(TOBLIX_COM5=sim.device))
    assert (code, obj["encoder_version"]) == (0, "57EN1.01"), obj


def test_a_network_port_that_answers_an_ssh_banner_is_not_the_encoder():
    import threading
    server = socket.create_server(("127.0.0.1", 0))
    stop = threading.Event()

    def serve():
        server.settimeout(0.2)
        while not stop.is_set():
            try:
                conn, _ = server.accept()
            except OSError:
                continue
            conn.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
            threading.Timer(6, conn.close).start()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        code, obj = run_json(["link", "--port", "7"],
                             base_env(TOBLIX_COM7=f"tcp://127.0.0.1:{server.getsockname()[1]}"))
    finally:
        stop.set()
        thread.join(timeout=5)
        server.close()
    assert (code, obj["result"]) == (1, -1), obj
    assert any("but not as the encoder: it sends bytes that hold no reply frame" in n for n in obj["notes"]), obj
