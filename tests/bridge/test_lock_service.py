"""The bridge as the property's lock service: several encoders from one
configuration file, each driven by a worker process of its own, and the key
log of every card operation, through the program against toblix-sim on
pseudo-terminals and a TCP listener."""
import json
import os
import pathlib
import re
import signal
import sqlite3
import subprocess
import threading
import time

import pytest
import requests

from conftest import SYSTEM_KEY, TRANSPORT_KEY, Bridge, binary, wait_for

VALID = "2026-06-14T12:00"


class NamedSim:
    """toblix-sim on a pty (or a TCP listener), saving its card to NAME.mfd."""

    def __init__(self, tmp, name, *args):
        self.save = tmp / f"{name}.mfd"
        self.out_path = tmp / f"{name}.out"
        self.out = open(self.out_path, "w+")
        # The pty through a link of this test's own, gone before the pty closes: a pty number
        # reused by another test's simulator is never reached through it.
        link = tmp / f"{name}.tty"
        self.proc = subprocess.Popen([binary("TOBLIX_SIM"), "--port", "9", "--save", str(self.save),
                                      "--link", str(link), *args], stdout=self.out, stderr=subprocess.STDOUT)
        line = wait_for(lambda: re.search(r"^TOBLIX_COM9=(.*)$", self.out_path.read_text(), re.M),
                        f"the simulator {name}'s TOBLIX_COM9 line")
        self.path = line.group(1) if line.group(1).startswith("tcp://") else str(link)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        return self.save.read_bytes() if self.save.exists() else b""


def card_number_of(card):
    """The card number a guest card written from block 4 carries."""
    return int.from_bytes(card[4 * 16 + 4:4 * 16 + 8], "big")


def technician(bridge):
    return bridge.technician_token


def children(pid):
    found = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        found += [int(p) for p in (task / "children").read_text().split()]
    return found


class Service:
    """Simulators and a bridge started from a configuration naming them."""

    def __init__(self, tmp, sims, key=TRANSPORT_KEY, extra=""):
        self.tmp = tmp
        self.sims = sims
        self.config = tmp / "bridge.toml"
        tables = "".join(f'[encoders.{name}]\nport = "{sim.path}"\ndescription = "desk {name}"\n'
                         for name, sim in sims.items())
        self.config.write_text(f'state_dir = "state"\n{extra}{tables}')
        self.key = key
        self.bridge = None

    def start(self):
        self.bridge = Bridge(self.tmp, "", "--config", str(self.config), key=self.key)
        return self.bridge.desk

    def log(self, **params):
        answer = requests.get(self.bridge.base + "/v1/log", params=params, timeout=30,
                              headers={"Authorization": "Bearer " + technician(self.bridge)})
        assert answer.status_code == 200, answer.text
        return answer.json()

    def close(self):
        if self.bridge:
            self.bridge.stop()
        return {name: sim.stop() for name, sim in self.sims.items()}


@pytest.fixture
def service(tmp_path):
    made = []

    def make(*args, **kwargs):
        made.append(Service(tmp_path, *args, **kwargs))
        return made[-1]

    yield make
    for s in made:
        s.close()


def guest(api, encoder, number, room="1-2-003", **extra):
    body = {"room": room, "card_number": number, "valid_until": VALID, **extra}
    if encoder is not None:
        body["encoder"] = encoder
    return api.post("/v1/cards/guest", body)


def test_three_encoders_issue_at_once_each_its_own_cards_and_the_log_has_every_one(tmp_path, service):
    sims = {"desk1": NamedSim(tmp_path, "desk1"), "desk2": NamedSim(tmp_path, "desk2"),
            "backoffice": NamedSim(tmp_path, "backoffice", "--tcp", "127.0.0.1:0")}
    assert sims["backoffice"].path.startswith("tcp://127.0.0.1:")
    s = service(sims)
    s.start()
    answers = {}

    def client(encoder, first):
        # A client of its own per desk: its own connection.
        api = type(s.bridge.desk)(s.bridge.base, s.bridge.token)
        for number in range(first, first + 4):
            answers[number] = (encoder, guest(api, encoder, number).status_code)

    threads = [threading.Thread(target=client, args=(name, 100 * (i + 1))) for i, name in enumerate(sims)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert all(status == 200 for _, status in answers.values()), answers
    rows = s.log(limit=100)["rows"]
    assert {r["card_number"]: r["encoder"] for r in rows} == {n: e for n, (e, _) in answers.items()}
    assert {r["state"] for r in rows} == {"made"} and {r["caller"] for r in rows} == {"desk"}
    assert all(r["rooms"] == ["1-2-003"] and r["valid_until"] == "2026-06-14 12:00:00" for r in rows)
    encoders = s.bridge.desk.get("/v1/encoders").json()["encoders"]
    assert [(e["name"], e["found"], e["busy"]) for e in encoders] == [(n, True, False) for n in sims]
    workers = children(s.bridge.proc.pid)
    assert len(workers) == 3
    bridge = s.bridge
    cards = s.close()
    s.bridge = None
    # Each encoder's card holds the last card made on it; no worker outlives the service.
    for name, card in cards.items():
        last = max(n for n, (e, _) in answers.items() if e == name)
        assert card_number_of(card) == last, name
    assert bridge.proc.returncode == 0
    assert all(not pathlib.Path(f"/proc/{pid}").exists() for pid in workers)


@pytest.mark.parametrize("encoder, status, detail", [
    (None, 400, "name the encoder: one of a, b"),
    ("c", 400, "there is no encoder c: one of a, b"),
    ("", 400, "encoder: expected an encoder's name"),
])
def test_with_several_encoders_each_request_names_one(tmp_path, service, encoder, status, detail):
    s = service({"a": NamedSim(tmp_path, "a"), "b": NamedSim(tmp_path, "b")})
    api = s.start()
    answer = guest(api, encoder, 1)
    assert answer.status_code == status and detail in answer.json()["detail"], answer.text
    if encoder is None:
        assert answer.json()["encoders"] == ["a", "b"]
    assert s.log()["rows"] == []


def test_a_link_probes_the_named_encoders_own_port_and_never_scans(tmp_path, service):
    s = service({"a": NamedSim(tmp_path, "a"), "b": NamedSim(tmp_path, "b")})
    api = s.start()
    found = api.post("/v1/link", {"encoder": "b"})
    assert found.status_code == 200 and found.json()["port"] >= 1, found.text
    assert api.post("/v1/link", {"encoder": "a", "port": 3}).status_code == 400
    s.sims["b"].stop()
    lost = api.post("/v1/link", {"encoder": "b"})
    assert lost.status_code == 503, lost.text
    states = {e["name"]: e for e in api.get("/v1/encoders").json()["encoders"]}
    assert states["b"]["found"] is False and states["b"]["last_error"]
    health = requests.get(s.bridge.base + "/v1/health", timeout=30)
    assert health.status_code == 200 and health.json() == {"status": "degraded",
                                                           "encoders": {"a": "ok", "b": "degraded"}}


def test_a_late_encoder_never_holds_up_another(tmp_path, service):
    # Encoder a answers every request 3.5 s late (the library waits 4 s for a byte).
    sims = {"a": NamedSim(tmp_path, "a", "--fault", "delay:3500x1000"), "b": NamedSim(tmp_path, "b")}
    s = service(sims)
    s.start()
    late = {}

    def on_a():
        api = type(s.bridge.desk)(s.bridge.base, s.bridge.token)
        late["answer"] = guest(api, "a", 1)
        late["done"] = time.monotonic()

    t = threading.Thread(target=on_a)
    t.start()
    wait_for(lambda: "POST /v1/cards/guest: on the encoder a" in s.bridge.log_text(), "a's operation to begin")
    b_done = []
    for number in range(10, 13):
        assert guest(s.bridge.desk, "b", number).status_code == 200
        b_done.append(time.monotonic())
    t.join(timeout=120)
    assert late["answer"].status_code == 200, late["answer"].text
    # Three cards on b while a's one card (three late exchanges at least) was still under way.
    assert b_done[-1] < late["done"]


def test_a_worker_killed_mid_operation_is_answered_502_restarted_and_logged_as_started(tmp_path, service):
    sims = {"a": NamedSim(tmp_path, "a", "--fault", "delay:3000@2")}
    s = service(sims)
    s.start()
    answer = {}
    t = threading.Thread(target=lambda: answer.setdefault("r", guest(s.bridge.desk, None, 7)))
    t.start()
    wait_for(lambda: "POST /v1/cards/guest: on the encoder" in s.bridge.log_text(), "the operation to begin")
    workers = wait_for(lambda: children(s.bridge.proc.pid), "the worker process")
    time.sleep(0.5)  # inside the late exchange
    os.kill(workers[0], signal.SIGKILL)
    t.join(timeout=60)
    assert answer["r"].status_code == 502, answer["r"].text
    assert "died" in answer["r"].json()["detail"] and "may hold" in answer["r"].json()["detail"]
    # The next operation gets a new worker, which waits for a quiet line first.
    started = time.monotonic()
    assert guest(s.bridge.desk, None, 8).status_code == 200
    assert time.monotonic() - started >= 2.0
    assert s.bridge.desk.get("/v1/encoders").json()["encoders"][0]["restarts"] == 1
    rows = s.log()["rows"]
    assert [(r["card_number"], r["state"]) for r in rows] == [(8, "made"), (7, "started")]


def test_log_queries_by_room_date_state_and_page_for_the_technician_alone(tmp_path, service):
    s = service({"a": NamedSim(tmp_path, "a")})
    api = s.start()
    rooms = ["1-2-003", "1-2-004", ["1-3-001..1-3-010"], "1-2-003"]
    for number, room in enumerate(rooms, start=1):
        assert guest(api, None, number, room=room).status_code == 200
    assert api.post("/v1/cards/checkout", {"card_number": 5, "date_time": VALID}).status_code == 200
    assert api.get("/v1/log").status_code == 403
    numbers = lambda page: [r["card_number"] for r in page["rows"]]
    assert numbers(s.log()) == [5, 4, 3, 2, 1]
    assert numbers(s.log(room="1-2-003")) == [4, 1]
    assert numbers(s.log(room="1-3-005")) == [3]
    assert numbers(s.log(card_number=2)) == [2]
    assert numbers(s.log(state="failed")) == []
    assert numbers(s.log(**{"from": "2000-01-01", "to": "2001-01-01"})) == []
    today = time.strftime("%Y-%m-%d")
    assert numbers(s.log(**{"from": today, "to": today})) == [5, 4, 3, 2, 1]
    first = s.log(limit=2)
    assert numbers(first) == [5, 4] and first["next_before"] is not None
    second = s.log(limit=2, before=first["next_before"])
    assert numbers(second) == [3, 2]
    assert s.log(limit=2, before=second["next_before"])["next_before"] is None
    checkout = s.log(card_number=5)["rows"][0]
    assert (checkout["operation"], checkout["route"]) == ("checkout", "POST /v1/cards/checkout")
    # A read of block 0 records the card's UID.
    assert s.bridge.client.post("/v1/card/blocks/0/read", {"key": TRANSPORT_KEY}).status_code == 200
    read = s.log(limit=1)["rows"][0]
    assert (read["operation"], read["uid"], read["caller"]) == ("block read", "A1B2C3D4", "technician")
    # A failed card is logged with its code.
    s.sims["a"].stop()
    assert guest(api, None, 6).status_code == 503
    failed = s.log(state="failed")["rows"]
    assert [(r["card_number"], r["code"]) for r in failed] == [(6, -1)]
    for bad in ({"room": "1-2"}, {"from": "yesterday"}, {"state": "lost"}, {"limit": 0}, {"colour": "red"}):
        answer = requests.get(s.bridge.base + "/v1/log", params=bad, timeout=30,
                              headers={"Authorization": "Bearer " + technician(s.bridge)})
        assert answer.status_code in (400, 422), (bad, answer.text)


def test_the_service_killed_mid_operation_leaves_its_row_started_and_reads_it_back(tmp_path, service):
    s = service({"a": NamedSim(tmp_path, "a", "--fault", "delay:3000@2")})
    s.start()
    def doomed():
        try:
            guest(s.bridge.desk, None, 42)
        except requests.RequestException:
            pass  # the service is killed under it

    t = threading.Thread(target=doomed)
    t.start()
    wait_for(lambda: "POST /v1/cards/guest: on the encoder" in s.bridge.log_text(), "the operation to begin")
    workers = children(s.bridge.proc.pid)
    s.bridge.proc.send_signal(signal.SIGKILL)
    s.bridge.proc.wait(timeout=10)
    for pid in workers:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    t.join(timeout=60)
    s.start()
    rows = s.log()["rows"]
    assert [(r["card_number"], r["state"]) for r in rows] == [(42, "started")]
    shown = subprocess.run([binary("TOBLIX_BRIDGE"), "log", "--config", str(s.config), "--json"],
                           capture_output=True, text=True, timeout=30)
    assert shown.returncode == 0, shown.stderr
    assert [r["state"] for r in json.loads(shown.stdout)["rows"]] == ["started"]


def test_a_damaged_key_log_stops_the_start_named_and_untouched(tmp_path, service):
    s = service({"a": NamedSim(tmp_path, "a")})
    state = tmp_path / "state"
    state.mkdir(mode=0o700)
    damaged = state / "key-log.sqlite"
    damaged.write_bytes(b"SQLite format 3\x00" + b"\xAB" * 8000)
    done = subprocess.run([binary("TOBLIX_BRIDGE"), "--config", str(s.config), "--key-file", str(tmp_path / "k"),
                           "--listen", "127.0.0.1:0", "--foreground"], capture_output=True, text=True, timeout=30)
    (tmp_path / "k").write_text(TRANSPORT_KEY)
    (tmp_path / "k").chmod(0o600)
    done = subprocess.run([binary("TOBLIX_BRIDGE"), "--config", str(s.config), "--key-file", str(tmp_path / "k"),
                           "--listen", "127.0.0.1:0", "--foreground"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 2 and str(damaged) in done.stderr and "damaged" in done.stderr, done.stderr
    assert damaged.read_bytes() == b"SQLite format 3\x00" + b"\xAB" * 8000
    check = subprocess.run([binary("TOBLIX_BRIDGE"), "log", "--check", "--config", str(s.config)],
                           capture_output=True, text=True, timeout=30)
    assert check.returncode == 1 and str(damaged) in check.stdout


def test_a_full_disk_stops_card_operations_with_503_and_makes_no_card(tmp_path, service):
    state = tmp_path / "state"
    state.mkdir(mode=0o700)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0700", "tmpfs", str(state)]).returncode != 0:
        pytest.skip("a tmpfs cannot be mounted here (needs root)")
    try:
        s = service({"a": NamedSim(tmp_path, "a")})
        api = s.start()
        assert guest(api, None, 1).status_code == 200
        filler = state / "filler"
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        refused = guest(api, None, 2)
        assert refused.status_code == 503, refused.text
        assert "key log" in refused.json()["detail"] and "nothing was sent" in refused.json()["detail"]
        filler.unlink()
        assert guest(api, None, 3).status_code == 200
        assert [r["card_number"] for r in s.log()["rows"]] == [3, 1]
        cards = s.close()
        s.bridge = None
        s.sims = {}
        # The refused card never reached the encoder: card 3 followed card 1.
        assert card_number_of(cards["a"]) == 3
    finally:
        subprocess.run(["umount", "-l", str(state)])


def test_the_key_log_holds_no_key_and_no_token_in_any_form(tmp_path, service):
    s = service({"a": NamedSim(tmp_path, "a")}, key=SYSTEM_KEY)
    api = s.start()
    assert api.post("/v1/cards/format", {"sector": 1}).status_code == 200
    assert guest(api, None, 9).status_code == 200
    assert s.bridge.client.put("/v1/card/blocks/8", {"data": "00" * 16, "key": TRANSPORT_KEY}).status_code == 200
    secrets = [SYSTEM_KEY, SYSTEM_KEY.lower(), s.bridge.token, technician(s.bridge)]
    s.close()
    s.bridge = None
    files = list((tmp_path / "state").glob("key-log.sqlite*"))
    # Which rooms were opened when is nobody else's business either.
    assert files and all(oct(p.stat().st_mode & 0o777) == "0o600" for p in files), files
    raw = b"".join(p.read_bytes() for p in files)
    for secret in secrets:
        assert secret.encode() not in raw
    assert bytes.fromhex(SYSTEM_KEY) not in raw
    with sqlite3.connect(tmp_path / "state" / "key-log.sqlite") as db:
        text = " ".join(str(v) for row in db.execute("SELECT * FROM entries") for v in row)
    assert "9" in text and all(secret not in text for secret in secrets)


def test_the_log_command_reads_exports_and_backs_up(tmp_path, service):
    s = service({"a": NamedSim(tmp_path, "a")})
    api = s.start()
    for number, room in ((1, "1-2-003"), (2, "1-2-004")):
        assert guest(api, None, number, room=room).status_code == 200

    def log(*args):
        done = subprocess.run([binary("TOBLIX_BRIDGE"), "log", "--config", str(s.config), *args],
                              capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, done.stderr
        return done.stdout

    assert [r["card_number"] for r in json.loads(log("--room", "1-2-004", "--json"))["rows"]] == [2]
    assert len(json.loads(log("--since", time.strftime("%Y-%m-%d"), "--json"))["rows"]) == 2
    csv = log("--csv").splitlines()
    assert csv[0].startswith("id,when_utc,utc_offset,route,caller,encoder") and len(csv) == 3
    assert "made  guest on a by desk  1-2-003" in log()
    backup = tmp_path / "copy.sqlite"
    log("--backup", str(backup))
    with sqlite3.connect(backup) as db:
        assert db.execute("SELECT count(*) FROM entries").fetchone()[0] == 2


def test_named_tokens_are_recorded_by_name_and_revoked_at_once(tmp_path, service):
    s = service({"a": NamedSim(tmp_path, "a")})
    s.start()

    def token(*args):
        return subprocess.run([binary("TOBLIX_BRIDGE"), "token", "--config", str(s.config), *args],
                              capture_output=True, text=True, timeout=30)

    left = token("--new", "desk-left")
    tech = token("--new", "anna.tech", "--technician")
    assert left.returncode == 0 and tech.returncode == 0, left.stderr + tech.stderr
    left, tech = left.stdout.strip(), tech.stdout.strip()
    assert len(left) == 64 and left != tech
    assert oct((tmp_path / "state" / "named-tokens").stat().st_mode & 0o777) == "0o600"
    for args, words in ((["--new", "desk-left"], "already"), (["--new", "desk left"], "a token's name"),
                        (["--revoke", "nobody"], "no token named nobody")):
        refused = token(*args)
        assert refused.returncode == 2 and words in refused.stderr, (args, refused.stderr)

    def as_(who, method, path, **kwargs):
        return requests.request(method, s.bridge.base + path, headers={"Authorization": "Bearer " + who},
                                timeout=60, **kwargs)

    body = {"room": "1-2-003", "card_number": 5, "valid_until": VALID}
    assert as_(left, "POST", "/v1/cards/guest", json=body).status_code == 200
    assert as_(left, "GET", "/v1/log").status_code == 403
    rows = as_(tech, "GET", "/v1/log").json()["rows"]
    assert [(r["card_number"], r["caller"]) for r in rows] == [(5, "desk-left")]
    assert token("--revoke", "desk-left").returncode == 0
    wait_for(lambda: as_(left, "POST", "/v1/cards/guest", json=body).status_code == 401, "the revoked token refused",
             limit=5)
    assert as_(tech, "GET", "/v1/log").status_code == 200


def test_a_worker_started_after_the_program_was_replaced_is_still_the_services_own(tmp_path, service):
    # As a package upgrade does: the file of the running service is replaced.
    program = tmp_path / "toblix-bridge"
    program.write_bytes(pathlib.Path(binary("TOBLIX_BRIDGE")).read_bytes())
    program.chmod(0o755)
    s = service({"a": NamedSim(tmp_path, "a")})
    s.bridge = Bridge(tmp_path, "", "--config", str(s.config), key=s.key, program=str(program))
    assert guest(s.bridge.desk, None, 1).status_code == 200
    worker = children(s.bridge.proc.pid)[0]
    os.kill(worker, signal.SIGKILL)
    wait_for(lambda: not pathlib.Path(f"/proc/{worker}/cmdline").read_bytes(), "the worker's end")
    program.unlink()
    program.write_text("#!/bin/sh\nexit 3\n")
    program.chmod(0o755)
    # A worker that died between operations had none under way: the next one is sent to its successor.
    assert guest(s.bridge.desk, None, 2).status_code == 200
    rows = s.log()["rows"]
    assert [(r["card_number"], r["state"]) for r in rows] == [(2, "made"), (1, "made")]
