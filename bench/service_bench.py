#!/usr/bin/env python3
"""The lock service against the library called directly, side by side, on
the simulator paced at 57600 baud.

  service_bench.py BUILD_DIR [--runs N]

Rows (medians of N runs each, taken in alternation so that the machine's
noise falls on both sides alike):
  guest card, KeyCard called directly         the library alone
  guest card, version + KeyCard directly      the same exchanges the service makes
  guest card through the service              HTTP, the key log committed, the worker
  guest card on encoder B, A idle / A late    B's time while A answers every request 3.5 s late
and the key log's two commits (started, made) alone, from the service's own rows.
"""
import argparse
import ctypes
import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

KEY = "FFFFFFFFFFFF"  # the simulator's new card opens with it: no preparing between runs


def wait_for(predicate, what, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise SystemExit(f"service_bench: gave up waiting for {what}")


class Sim:
    """toblix-sim reached through a link in the bench's folder, gone before its pty closes."""

    def __init__(self, build, folder, name, *args):
        self.out = folder / f"{name}.out"
        self.proc = subprocess.Popen([str(build / "sim" / "toblix-sim"), "--port", "3", "--baud", "57600",
                                      "--link", str(folder / f"{name}.tty"), *args],
                                     stdout=open(self.out, "w"), stderr=subprocess.STDOUT)
        self.path = wait_for(lambda: re.search(r"^TOBLIX_COM3=(.*)$", self.out.read_text(), re.M),
                             "the simulator").group(1)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


class Service:
    def __init__(self, build, folder, encoders):
        key = folder / "system.key"
        key.write_text(KEY + "\n")
        key.chmod(0o600)
        config = folder / "bridge.toml"
        config.write_text(f'key_file = "system.key"\nstate_dir = "state"\nlisten = "127.0.0.1:0"\n' +
                          "".join(f'[encoders.{n}]\nport = "{p}"\n' for n, p in encoders.items()))
        self.log = folder / "bridge.log"
        env = dict(os.environ, **{f"TOBLIX_COM{n}": "" for n in range(1, 17)})
        self.proc = subprocess.Popen([str(build / "toblix-bridge"), "--config", str(config), "--foreground"],
                                     stdout=subprocess.DEVNULL, stderr=open(self.log, "w"), env=env)
        port = wait_for(lambda: re.search(r"listening on http://127\.0\.0\.1:(\d+)/", self.log.read_text()),
                        "the service").group(1)
        self.port = int(port)
        self.token = (folder / "state" / "token").read_text().strip()
        self.local = threading.local()
        self.db = folder / "state" / "key-log.sqlite"

    def guest(self, encoder, number):
        # One kept-alive connection per thread, each request sent in one piece
        # (http.client joins head and a bytes body), as a lean desk client does.
        if not hasattr(self.local, "connection"):
            self.local.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        body = json.dumps({"encoder": encoder, "room": "1-2-003", "card_number": number,
                           "valid_until": "2026-06-14T12:00"}).encode()
        self.local.connection.request("POST", "/v1/cards/guest", body=body,
                                      headers={"Authorization": "Bearer " + self.token,
                                               "Content-Type": "application/json"})
        answer = self.local.connection.getresponse()
        text = answer.read()
        if answer.status != 200:
            raise SystemExit(f"service_bench: the service answered {answer.status}: {text[:300]!r}")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=60)


def timed(fn):
    started = time.perf_counter()
    fn()
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    build = args.build.resolve()
    folder = pathlib.Path(tempfile.mkdtemp(prefix="toblix-service-bench-"))
    a = Sim(build, folder, "a", "--fault", "delay:3500x100000")
    b = Sim(build, folder, "b")
    # The library in this process reaches b's simulator as port 3.
    os.environ["TOBLIX_COM3"] = b.path
    library = ctypes.CDLL(str(build / "libtoblix.so.1"))
    service = Service(build, folder, {"a": a.path, "b": b.path})
    try:
        text = ctypes.c_char_p
        room = b"00010200300"

        def key_card(number):
            code = library.KeyCard(3, number, 4, 0, text(KEY.encode()), text(b"0"), 0, text(b"0"), text(room),
                                   text(b""), text(b""), text(b"26-06-14"), text(b"12:00:00"), 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0)
            if code != 0:
                raise SystemExit(f"service_bench: KeyCard gave {code}")

        def version_and_key_card(number):
            buffer = ctypes.create_string_buffer(32)
            if library.GetEquipmentVersion(3, buffer) != 0:
                raise SystemExit("service_bench: no version")
            key_card(number)

        rows = {"direct": [], "direct with version": [], "service": []}
        for run in range(args.runs):
            rows["direct"].append(timed(lambda: key_card(run)))
            rows["direct with version"].append(timed(lambda: version_and_key_card(run)))
            rows["service"].append(timed(lambda: service.guest("b", run)))

        idle = []
        for run in range(args.runs):
            idle.append(timed(lambda: service.guest("b", 1000 + run)))
        stop = threading.Event()

        def keep_a_busy():
            while not stop.is_set():
                service.guest("a", 0)

        late = []
        busy = threading.Thread(target=keep_a_busy)
        busy.start()
        time.sleep(1.0)  # a's first card is under way
        for run in range(args.runs):
            late.append(timed(lambda: service.guest("b", 2000 + run)))
        stop.set()

        med = {k: statistics.median(v) for k, v in rows.items()}
        print(f"guest card at 57600 baud, median of {args.runs} runs side by side:")
        print(f"  KeyCard called directly            {med['direct'] * 1000:8.1f} ms")
        print(f"  version + KeyCard directly         {med['direct with version'] * 1000:8.1f} ms")
        print(f"  through the service                {med['service'] * 1000:8.1f} ms")
        print(f"  service / KeyCard                  {med['service'] / med['direct']:8.3f}")
        print(f"  service / (version + KeyCard)      {med['service'] / med['direct with version']:8.3f}"
              "   (the service asks for the version before a card, as the tools do)")
        print(f"encoder b while encoder a answers every request 3.5 s late:")
        print(f"  b, a idle                          {statistics.median(idle) * 1000:8.1f} ms")
        print(f"  b, a late                          {statistics.median(late) * 1000:8.1f} ms")
        print(f"  late / idle                        {statistics.median(late) / statistics.median(idle):8.3f}")
        busy.join(timeout=60)
    finally:
        service.stop()
        a.stop()
        b.stop()
    # The key log's share: each row's own duration is the operation's; the
    # two commits are timed apart on the same file system.
    with sqlite3.connect(service.db) as db:
        made = db.execute("SELECT count(*) FROM entries WHERE state = 'made'").fetchone()[0]
    probe = folder / "commit-probe.sqlite"
    db = sqlite3.connect(probe, isolation_level=None)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = FULL")
    db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, state TEXT, rooms TEXT)")
    commits = []
    for i in range(200):
        started = time.perf_counter()
        db.execute("BEGIN IMMEDIATE")
        db.execute("INSERT INTO t(state, rooms) VALUES ('started', '1-2-003')")
        db.execute("COMMIT")
        db.execute("UPDATE t SET state = 'made' WHERE id = ?", (i + 1,))
        commits.append(time.perf_counter() - started)
    db.close()
    print(f"key log: {made} rows made; its two commits per card (WAL, synchronous FULL) on {folder}'s file system:")
    print(f"  median {statistics.median(commits) * 1000:.2f} ms, "
          f"95th percentile {sorted(commits)[int(len(commits) * 0.95)] * 1000:.2f} ms")
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
