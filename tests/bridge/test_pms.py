"""The FIAS link as a property-management system uses it: toblix-sim on a
pseudo-terminal, toblix-bridge with a [pms] table before it, and the PMS
simulator of tools/ at the other end of a loopback TCP link, in both roles."""
import importlib.machinery
import importlib.util
import json
import pathlib
import socket
import subprocess
import time

import pytest

from conftest import Bridge, Sim, binary, prepared, wait_for

HERE = pathlib.Path(__file__).resolve().parent
_loader = importlib.machinery.SourceFileLoader("toblix_pms_sim", str(HERE.parent.parent / "tools" / "toblix-pms-sim"))
_spec = importlib.util.spec_from_loader("toblix_pms_sim", _loader)
pmssim = importlib.util.module_from_spec(_spec)
_loader.exec_module(pmssim)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PmsRig:
    """A simulator with a console socket, a bridge with a [pms] table, and PMS links to it."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.sim = None
        self.bridge = None
        self.links = []
        self.port = free_port()

    def start(self, pms_table="", role="server", prepare=True, sim_args=()):
        self.control = self.tmp / "sim.control"
        self.sim = Sim(self.tmp, "--control", str(self.control), *sim_args)
        config = self.tmp / "bridge.toml"
        config.write_text(f'[pms]\nrole = "{role}"\naddress = "127.0.0.1:{self.port}"\n'
                          'encoders = { "1" = "default", "2" = "default" }\n' + pms_table)
        self.bridge = Bridge(self.tmp, self.sim.path, "--pms", str(config))
        if role == "server":
            wait_for(lambda: "PMS link: listening on" in self.bridge.log_text(), "the link's listening line")
        if prepare:
            prepared(self.bridge.client)
        return self

    def restart_bridge(self):
        self.bridge.stop()
        config = self.tmp / "bridge.toml"
        self.bridge = Bridge(self.tmp, self.sim.path, "--pms", str(config))
        wait_for(lambda: "PMS link: listening on" in self.bridge.log_text(), "the link's listening line")

    def key_log(self, *args):
        """The key log's rows, newest first, as toblix-bridge log gives them."""
        out = subprocess.run([binary("TOBLIX_BRIDGE"), "log", "--json", "--token-file",
                              str(self.bridge.token_file), *args], capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr
        return json.loads(out.stdout)

    def console(self, command):
        """One command on the simulator's console; its answer."""
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(str(self.control))
            s.sendall(command.encode() + b"\n")
            return s.recv(4096).decode()

    def new_prepared_card(self, uid):
        """Another card, prepared as the first one was, with this serial number."""
        saved = self.tmp / "prepared.mfd"
        if not saved.exists():
            assert "ok" in self.console(f"card save {saved}")
        dump = bytearray(saved.read_bytes())
        dump[0:4] = uid
        dump[4] = uid[0] ^ uid[1] ^ uid[2] ^ uid[3]
        other = self.tmp / f"card-{uid.hex()}.mfd"
        other.write_bytes(bytes(dump))
        return other

    def connect(self, keep_alive=60.0):
        """A PMS connected to the service, the link started."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        sock.settimeout(None)
        pms = pmssim.Pms(sock, keep_alive=keep_alive, quiet=True)
        assert pms.await_record("LS", 10) is not None, "the service did not start the link"
        assert pms.await_record("LA", 10) is not None
        self.links.append(pms)
        return pmssim.Session(pms, answer_wait=60)

    def close(self):
        for pms in self.links:
            pms.close()
        if self.bridge:
            self.bridge.stop()
        if self.sim:
            self.sim.stop()


@pytest.fixture
def pms(tmp_path):
    r = PmsRig(tmp_path)
    yield r
    r.close()


def card_on_encoder(rig):
    answer = rig.bridge.client.get("/v1/card")
    assert answer.status_code == 200, answer.text
    return answer.json()


def test_link_start_describes_the_link(pms):
    pms.start(prepare=False)
    sock = socket.create_connection(("127.0.0.1", pms.port), timeout=10)
    link = pmssim.Pms(sock, quiet=True)
    types = []
    while len(types) < 8:
        link.poll(0.2)
        types += [r[0] for _, r in link.pending[len(types):]]
        assert not link.closed
    assert types == ["LS", "LD", "LR", "LR", "LR", "LR", "LR", "LA"]
    ld = link.pending[1][1][1]
    assert ld["IF"] == "KC" and ld["V#"] == "1.0" and len(ld["DA"]) == 6 and len(ld["TI"]) == 6
    lr = [r[1] for _, r in link.pending if r[0] == "LR"]
    assert [f["RI"] for f in lr] == ["KR", "KM", "KD", "KZ", "KA"]
    link.close()


def test_a_new_key_is_made_read_back_and_named_by_a_key_read(pms):
    pms.start("first_card_number = 700\n")
    session = pms.connect()
    answer = session.run("kr 206 --reservation 16400 --name 'Anna Muster' --departure 991231 --time 11:30")
    assert answer["AS"] == "OK", answer
    assert answer["CT"] == "1 card made" and answer["G#"] == "16400" and answer["RN"] == "206"
    card = card_on_encoder(pms)
    assert card["card_number"] == 700
    assert card["valid_until"].startswith("2099-12-31")
    read = session.run("kz --encoder 1")
    assert read["AS"] == "OK", read
    assert (read["RN"], read["GD"], read["DT"], read["G#"]) == ("206", "991231", "1130", "16400")
    # Each key record in the key log, the PMS workstation as the caller.
    rows = pms.key_log()
    rows = rows["rows"] if isinstance(rows, dict) else rows
    made = [r for r in rows if r["operation"] == "guest new key"]
    assert len(made) == 1, rows
    assert (made[0]["route"], made[0]["caller"], made[0]["state"]) == ("FIAS KR", "PMS workstation 1", "made")
    assert (made[0]["rooms"], made[0]["card_number"], made[0]["uid"]) == (["1-2-006"], 700, "A1B2C3D4")
    assert made[0]["valid_until"] == "2099-12-31 11:30:00"
    assert made[0]["reference"] == "16400"
    assert [r["route"] for r in rows if r["operation"] == "read"].count("FIAS KZ") == 1
    # The guest's name never reaches the service's log or the key log.
    assert "Anna" not in pms.bridge.log_text()
    for name in ("key-log.sqlite", "key-log.sqlite-wal"):
        path = pms.tmp / "state" / name
        if path.exists():
            assert b"Anna" not in path.read_bytes() and b"Muster" not in path.read_bytes()


def test_each_refusal_names_its_cause(pms):
    pms.start()
    session = pms.connect()
    cases = [
        ("kr 206 --encoder 9", "UR", "unknown encoder 9"),
        ("kr 3300", "UR", "unknown room 3300: the floor must be 1 to 32"),
        ("kr 206 --departure 200101", "UR", "the departure date 200101 has passed"),
        ("kr 206 --options Z", "UR", "unknown key option Z"),
        ("kr 206 --cards 11", "UR", "number of cards (K#) 11"),
    ]
    for command, status, cause in cases:
        answer = session.run(command)
        assert (answer["AS"], answer["CT"][:len(cause)]) == (status, cause), command
    rows = pms.key_log()
    rows = rows["rows"] if isinstance(rows, dict) else rows
    refused = sorted(r["operation"] for r in rows if r["state"] == "failed")
    assert len(refused) == len(cases) and all(r.startswith("refused: ") for r in refused), refused


def test_no_card_and_a_card_not_prepared(pms):
    pms.start(prepare=False)
    session = pms.connect()
    answer = session.run("kr 206")
    assert answer["AS"] == "UR"
    assert answer["CT"].startswith("card not prepared"), answer["CT"]
    assert answer["CT"].endswith("0 of 1 card made")
    read = session.run("kz")
    assert (read["AS"], read["CT"]) == ("UR", "card not prepared (its sector does not open with the system key)")
    prepared(pms.bridge.client)
    read = session.run("kz")  # prepared, and no guest card on it yet
    assert read["AS"] == "UR" and read["CT"].startswith("not a guest card"), read
    assert "ok" in pms.console("card none")
    answer = session.run("kr 206")
    assert answer["AS"] == "UR"
    assert answer["CT"] == "no card on the encoder; 0 of 1 card made"
    read = session.run("kz")
    assert (read["AS"], read["CT"]) == ("UR", "no card on the encoder")


def test_several_cards_wait_for_the_next_card(pms):
    pms.start("card_wait_s = 3\n")
    second_card = pms.new_prepared_card(bytes.fromhex("0A0B0C0D"))
    session = pms.connect()
    # Nobody puts the second card on: the request ends after card_wait_s with one card made.
    began = time.monotonic()
    answer = session.run("kr 206 --cards 2")
    waited = time.monotonic() - began
    assert answer["AS"] == "UR"
    assert answer["CT"] == "timed out waiting for the next card; 1 of 2 cards made"
    assert 2.5 <= waited <= 30
    # The second card is put on while the service waits: both are made, each numbered once.
    pms.links[0].send(pmssim.key_record("KR", "207", cards=2, reservation="R2"))
    time.sleep(1.5)  # the first card is made meanwhile; the second is put on within card_wait_s
    assert "ok" in pms.console(f"card load {second_card}")
    answer = pms.links[0].await_record("KA", 30, lambda f: f.get("G#") == "R2")
    assert answer and answer["AS"] == "OK", answer
    assert answer["CT"] == "2 cards made"


def test_faults_on_the_link_leave_it_working(pms):
    pms.start()
    session = pms.connect()
    session.run("fault garbage")
    session.run("fault oversized")
    assert session.run("kr 206 --reservation G1")["AS"] == "OK"
    session.run("fault ls")
    assert pms.links[0].await_record("LD", 10) is not None
    assert session.run("kr 207 --reservation G2")["AS"] == "OK"
    assert "link restarted by the PMS" in pms.bridge.log_text()
    # Dropped in the middle of a record: the half record is forgotten and a new link works.
    session.run("fault drop")
    wait_for(lambda: "closed: closed by the PMS" in pms.bridge.log_text() or
             "closed: Connection reset" in pms.bridge.log_text(), "the dropped link in the log")
    again = pms.connect()
    assert again.run("kr 208 --reservation G3")["AS"] == "OK"


def test_only_allowed_addresses_and_a_silent_pms_is_taken_over(pms):
    pms.start('allow = ["127.0.0.1"]\nkeep_alive_s = 1\n', prepare=False)
    first = pms.connect(keep_alive=3600)
    # The first PMS answers nothing: past one keep-alive period a second one takes over.
    time.sleep(1.5)
    second = pms.connect()
    first.pms.poll(5)
    assert first.pms.closed
    wait_for(lambda: "takes over" in pms.bridge.log_text(), "the take-over in the log")
    second.pms.close()


def test_an_address_not_allowed_is_closed(pms):
    pms.start('allow = ["127.0.0.2"]\n', prepare=False)
    sock = socket.create_connection(("127.0.0.1", pms.port), timeout=10)
    sock.settimeout(5)
    assert sock.recv(100) == b""
    sock.close()
    wait_for(lambda: "refused a connection from 127.0.0.1: not an allowed PMS address" in pms.bridge.log_text(),
             "the refusal in the log")


def test_as_a_client_the_service_connects_and_reconnects(pms, tmp_path):
    listener = socket.create_server(("127.0.0.1", pms.port))
    listener.settimeout(15)
    pms.start(role="client", prepare=False)
    prepared(pms.bridge.client)
    sock, _ = listener.accept()
    link = pmssim.Pms(sock, quiet=True)
    assert link.await_record("LS", 10) is not None
    session = pmssim.Session(link, 60)
    assert session.run("kr 206")["AS"] == "OK"
    link.close()
    # The service starts the link again after its backoff.
    sock, _ = listener.accept()
    again = pmssim.Pms(sock, quiet=True)
    assert again.await_record("LS", 10) is not None
    again.close()
    listener.close()


def test_card_numbers_are_never_handed_out_twice(pms):
    pms.start("first_card_number = 500\n")
    session = pms.connect()
    assert session.run("kr 206")["AS"] == "OK"
    assert card_on_encoder(pms)["card_number"] == 500
    pms.links[0].close()
    pms.restart_bridge()
    session = pms.connect()
    assert session.run("kr 206")["AS"] == "OK"
    assert card_on_encoder(pms)["card_number"] == 501


def test_two_hundred_key_requests_back_to_back_over_two_encoders(tmp_path):
    """Two encoders on two simulators: each one's requests in the order sent, the two at once."""
    sims = []
    for name in ("a", "b"):
        (tmp_path / name).mkdir()
        sims.append(Sim(tmp_path / name))
    port = free_port()
    config = tmp_path / "bridge.toml"
    config.write_text(f'[encoders.desk1]\nport = "{sims[0].path}"\n[encoders.desk2]\nport = "{sims[1].path}"\n'
                      f'[pms]\naddress = "127.0.0.1:{port}"\nencoders = {{ "1" = "desk1", "2" = "desk2" }}\n')
    bridge = Bridge(tmp_path, "", "--config", str(config))
    link = None
    try:
        wait_for(lambda: "PMS link: listening on" in bridge.log_text(), "the link's listening line")
        for encoder in ("desk1", "desk2"):
            answer = bridge.client.post("/v1/cards/format", {"sector": 1, "encoder": encoder})
            assert answer.status_code == 200, answer.text
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.settimeout(None)
        link = pmssim.Pms(sock, quiet=True)
        assert link.await_record("LA", 10) is not None
        # Request i goes to encoder 1 + i % 2, for a room of its own: 201, 202, ... per encoder.
        data = b""
        sent = {"desk1": [], "desk2": []}
        for i in range(200):
            encoder, room = 1 + i % 2, f"{2 + i // 198}{1 + (i // 2) % 99:02d}"
            sent[f"desk{encoder}"].append(pmssim.key_record("KR", room, encoder=str(encoder), reservation=f"F{i}"))
        for i in range(100):
            for name in ("desk1", "desk2"):
                data += pmssim.frame(sent[name][i])
        link.send_bytes(data)
        answers = [link.await_record("KA", 120, lambda f, i=i: f.get("G#") == f"F{i}") for i in range(200)]
        assert all(a is not None and a["AS"] == "OK" for a in answers), [a for a in answers if not a or a["AS"] != "OK"][:3]
        out = subprocess.run([binary("TOBLIX_BRIDGE"), "log", "--json", "--limit", "1000", "--config", str(config),
                              "--token-file", str(bridge.token_file)], capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr
        rows = json.loads(out.stdout)
        rows = rows["rows"] if isinstance(rows, dict) else rows
        made = sorted((r for r in rows if r["operation"] == "guest new key"), key=lambda r: r["id"])
        assert len(made) == 200 and all(r["state"] == "made" for r in made)
        for name in ("desk1", "desk2"):
            rooms = [r["rooms"][0] for r in made if r["encoder"] == name]
            expected = []
            for body in sent[name]:
                pms_room = body.split("|RN", 1)[1].split("|", 1)[0]
                expected.append(f"1-{int(pms_room[:-2])}-0{pms_room[-2:]}")
            assert rooms == expected, name
        # Card numbers once each; the two encoders' cards were made at the same time.
        assert len({r["card_number"] for r in made}) == 200

        def span(row):
            start = __import__("datetime").datetime.fromisoformat(row["when"].replace("Z", "+00:00")).timestamp()
            return start, start + row["duration_ms"] / 1000

        first = [span(r) for r in made if r["encoder"] == "desk1"]
        second = [span(r) for r in made if r["encoder"] == "desk2"]
        overlapping = sum(1 for a in first for b in second if a[0] < b[1] and b[0] < a[1])
        assert overlapping > 0
    finally:
        if link:
            link.close()
        bridge.stop()
        for sim in sims:
            sim.stop()


def run_bridge(*args):
    environment = {k: v for k, v in __import__("os").environ.items()}
    for n in range(1, 17):
        environment[f"TOBLIX_COM{n}"] = ""
    return subprocess.run([binary("TOBLIX_BRIDGE"), *args], capture_output=True, text=True, timeout=60,
                          env=environment)


def service_file(tmp_path, pms_table):
    key = tmp_path / "system.key"
    key.write_text("A1B2C3D4E5F6\n")
    key.chmod(0o600)
    path = tmp_path / "bridge.toml"
    path.write_text('key_file = "system.key"\nstate_dir = "state"\n[encoders.desk1]\nport = "/dev/null"\n'
                    "[pms]\n" + pms_table)
    return path


def test_check_config_says_what_the_link_would_do(tmp_path):
    (tmp_path / "rooms.csv").write_text("pms_room,building,floor,room\nPH1,2,5,1\n")
    path = service_file(tmp_path, 'address = "127.0.0.1:5010"\nencoders = { "1" = "desk1" }\n'
                                  'rooms_file = "rooms.csv"\nkey_options = { P = "room 1-1-090" }\n')
    done = run_bridge("check-config", str(path))
    assert done.returncode == 0, done.stderr
    for line in ("PMS link: listens on 127.0.0.1:5010 for one PMS at a time, from 127.0.0.1",
                 "PMS link: FIAS encoder 1 is encoder desk1",
                 "PMS link: 1 rooms in the table", "PMS link: key option P adds room 1-1-090"):
        assert line in done.stdout, done.stdout


def test_a_link_table_that_is_wrong_is_refused_at_check_and_at_start(tmp_path):
    cases = [
        ('encoders = { "1" = "desk9" }\n', "pms.encoders.\"1\": no encoder 'desk9' is configured (there is 'desk1')"),
        ('encoders = { "1" = "desk1" }\nkeep_alive_s = 0\n', "bridge.toml:7: pms.keep_alive_s: expected a whole number"),
        ('encoders = { "1" = "desk1" }\nrole = "peer"\n', "bridge.toml:7: pms.role: expected \"server\" or \"client\""),
        ('encoders = { "1" = "desk1" }\nrooms_file = "none.csv"\n', "bridge.toml:7: pms.rooms_file: cannot read"),
    ]
    for table, refusal in cases:
        path = service_file(tmp_path, table)
        for args in (["check-config", str(path)],
                     ["--config", str(path), "--listen", "127.0.0.1:0", "--foreground"]):
            done = run_bridge(*args)
            assert done.returncode != 0, (table, args)
            assert refusal in done.stderr, (table, args, done.stderr)


def test_the_simulator_as_a_technician_runs_it(pms):
    pms.start()
    tool = str(HERE.parent.parent / "tools" / "toblix-pms-sim")
    script = pms.tmp / "visit.txt"
    script.write_text("# a stay\nkr 206 --reservation 1\nkz\nkd 206 --reservation 1\n")
    done = subprocess.run([tool, "--connect", f"127.0.0.1:{pms.port}", "--script", str(script)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    answers = [line for line in done.stdout.splitlines() if line.startswith("<< KA|")]
    assert [a.split("|")[1] for a in answers] == ["ASOK"] * 3, done.stdout
    assert "<< LS|" in done.stdout and ">> LE|" in done.stdout
    # A refused request gives exit status 1, an unanswered one 2.
    refused = subprocess.run([tool, "--connect", f"127.0.0.1:{pms.port}", "kr", "9999"],
                             capture_output=True, text=True, timeout=120)
    assert refused.returncode == 1, refused.stdout
    assert "CTunknown room 9999" in refused.stdout
    nobody = subprocess.run([tool, "--connect", f"127.0.0.1:{free_port()}", "kr", "206"],
                            capture_output=True, text=True, timeout=120)
    assert nobody.returncode == 2 and "no link" in nobody.stderr


def test_the_simulator_waits_for_a_service_that_connects_to_it(pms):
    tool = str(HERE.parent.parent / "tools" / "toblix-pms-sim")
    script = pms.tmp / "stay.txt"
    script.write_text("kr 206 --reservation 7\nkz\n")
    # The card prepared before the service starts, with the tools, as a technician does.
    pms.sim = Sim(pms.tmp, "--control", str(pms.tmp / "sim.control"))
    toblix = pathlib.Path(binary("TOBLIX_BRIDGE")).parent / "toblix"
    formatted = subprocess.run([str(toblix), "format", "--port", "3", "--sector", "1", "--system-key", "A1B2C3D4E5F6"],
                               capture_output=True, text=True, timeout=60,
                               env={**__import__("os").environ, "TOBLIX_COM3": pms.sim.path})
    assert formatted.returncode == 0, formatted.stdout + formatted.stderr
    sim = subprocess.Popen([tool, "--listen", f"127.0.0.1:{pms.port}", "--answer-wait", "60", "--script", str(script)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        first = sim.stdout.readline()
        assert "listening on" in first, first
        config = pms.tmp / "bridge.toml"
        config.write_text(f'[pms]\nrole = "client"\naddress = "127.0.0.1:{pms.port}"\nencoders = {{ "1" = "default" }}\n')
        pms.bridge = Bridge(pms.tmp, pms.sim.path, "--pms", str(config))
        out, _ = sim.communicate(timeout=120)
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()
    assert sim.returncode == 0, out
    assert "the lock service connected from 127.0.0.1" in out
    answers = [line for line in out.splitlines() if line.startswith("<< KA|")]
    assert [a.split("|")[1] for a in answers] == ["ASOK", "ASOK"], out
