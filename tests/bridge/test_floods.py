"""Floods and slow clients on loopback, none of them with a token: the
bridge's memory stays below its bound (128 MiB resident, whatever is sent: at
most 2,048 connections, each holding at most a 16 KiB head and a 16 KiB body),
and a front desk's request is answered within a second while they last. Every
loop here is bounded in bytes and time and ends by itself."""
import resource
import selectors
import socket
import threading
import time

import pytest
import requests

MEMORY_BOUND_KIB = 128 * 1024
FLOOD_BYTES = 200 * 1024 * 1024
FLOOD_TIME_LIMIT = 120.0


@pytest.fixture(autouse=True)
def many_descriptors():
    """Room for the attack's sockets here and in the bridge, which inherits it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = min(hard, 16384) if hard != resource.RLIM_INFINITY else 16384
    if wanted < 4500:
        pytest.skip(f"the descriptor limit ({hard}) is too low for 2,000 connections")
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def flood(port, sent, index):
    """One header flood: a request whose header lines never end, sent again
    on a new connection each time the bridge cuts it, up to FLOOD_BYTES."""
    line = b"X-Flood: " + b"f" * 1014 + b"\r\n"
    chunk = line * 64
    deadline = time.monotonic() + FLOOD_TIME_LIMIT
    while sent[index] < FLOOD_BYTES and time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(f"GET /v1/encoder HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
                while sent[index] < FLOOD_BYTES and time.monotonic() < deadline:
                    s.sendall(chunk)
                    sent[index] += len(chunk)
        except OSError:
            pass   # the bridge cut it: on to the next connection


def test_four_header_floods_stay_under_the_bound(rig):
    api = rig.start()
    bridge = rig.bridge
    assert api.get("/v1/encoder").status_code == 200
    sent = [0] * 4
    threads = [threading.Thread(target=flood, args=(bridge.port, sent, i)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=FLOOD_TIME_LIMIT + 30)
    assert not any(t.is_alive() for t in threads)
    assert all(n >= FLOOD_BYTES for n in sent), sent   # every flood ran its whole length
    assert peak_kib(bridge.proc.pid) < MEMORY_BOUND_KIB, peak_kib(bridge.proc.pid)
    # Straight after, the bridge answers as ever, and what the floods held is given back.
    started = time.monotonic()
    answer = requests.get(bridge.base + "/v1/encoder", headers={"Authorization": "Bearer " + bridge.token},
                          timeout=10)
    assert answer.status_code == 200 and answer.json()["found"] is True
    assert time.monotonic() - started < 1.0
    assert bridge.rss_kib() < 64 * 1024, bridge.rss_kib()
    assert "431" in bridge.log_text()


def test_two_thousand_heads_just_under_the_limit_stay_under_the_bound(rig):
    rig.start()
    bridge = rig.bridge
    held = []
    head = f"GET /v1/encoder HTTP/1.1\r\nHost: 127.0.0.1:{bridge.port}\r\nX-Pad: ".encode()
    try:
        for _ in range(2000):
            s = socket.create_connection(("127.0.0.1", bridge.port), timeout=10)
            s.sendall(head + b"p" * (16 * 1024 - len(head) - 64))   # all but the end of the head
            held.append(s)
        time.sleep(1.0)
        assert peak_kib(bridge.proc.pid) < MEMORY_BOUND_KIB, peak_kib(bridge.proc.pid)
        started = time.monotonic()
        answer = requests.get(bridge.base + "/v1/encoder",
                              headers={"Authorization": "Bearer " + bridge.token}, timeout=10)
        assert answer.status_code == 200 and time.monotonic() - started < 1.0
    finally:
        for s in held:
            s.close()


class SlowClients:
    """slow connections that send one byte of a request head every few
    seconds and idle ones that send nothing; each one the bridge cuts is
    opened again, until stop."""

    def __init__(self, port, slow, idle, every=2.0):
        self.port, self.every = port, every
        self.selector = selectors.DefaultSelector()
        self.sockets = {}
        self.cut = 0
        self.request = f"GET /v1/encoder HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: ".encode()
        for i in range(slow + idle):
            self.open("slow" if i < slow else "idle", i * every / max(1, slow))

    def open(self, kind, offset=0.0):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.setblocking(False)
        self.sockets[s] = [kind, time.monotonic() + offset, 0]
        self.selector.register(s, selectors.EVENT_READ)

    def run(self, seconds):
        stop = time.monotonic() + seconds
        while time.monotonic() < stop:
            for key, _ in self.selector.select(timeout=0.05):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:   # cut by the bridge: a new one takes its place
                    kind = self.sockets.pop(s)[0]
                    self.selector.unregister(s)
                    s.close()
                    self.cut += 1
                    self.open(kind)
            now = time.monotonic()
            for s, state in list(self.sockets.items()):
                kind, due, sent = state
                if kind == "slow" and now >= due:
                    byte = self.request[sent:sent + 1] or b"s"
                    try:
                        s.send(byte)
                    except OSError:
                        pass
                    state[1], state[2] = now + self.every, sent + 1

    def close(self):
        for s in list(self.sockets):
            self.selector.unregister(s)
            s.close()
        self.selector.close()


def test_a_thousand_slow_and_a_thousand_idle_clients_do_not_hold_the_desk(rig):
    """A front desk issues cards during the attack, each answered within a second."""
    api = rig.start()
    bridge = rig.bridge
    attack = SlowClients(bridge.port, slow=1000, idle=1000)
    waits, errors = [], []
    stop = threading.Event()

    assert api.post("/v1/cards/format", {"sector": 1}).status_code == 200

    def front_desk():
        """Every second a guest card issued, or the encoder checked, turn about."""
        session = requests.Session()
        headers = {"Authorization": "Bearer " + bridge.token}
        number = 0
        while not stop.wait(1.0):
            number += 1
            started = time.monotonic()
            try:
                if number % 2:
                    answer = session.post(bridge.base + "/v1/cards/guest", headers=headers, timeout=10,
                                          json={"room": "1-2-003", "card_number": number,
                                                "valid_until": "2027-06-14T12:00"})
                else:
                    answer = session.get(bridge.base + "/v1/encoder", headers=headers, timeout=10)
                waits.append((time.monotonic() - started, answer.status_code))
            except requests.RequestException as error:
                errors.append(repr(error))
        session.close()

    desk = threading.Thread(target=front_desk)
    try:
        desk.start()
        # Long enough for the bridge to cut every slow one at its deadline and more.
        attack.run(15.0)
    finally:
        stop.set()
        desk.join(timeout=30)
        attack.close()
    assert not errors, errors[:3]
    assert len(waits) >= 10
    assert all(status == 200 for _, status in waits), waits
    assert max(wait for wait, _ in waits) < 1.0, waits
    assert attack.cut >= 1000   # the slow ones were cut at their deadline, the idle ones at theirs
    assert api.get("/v1/encoder").status_code == 200


def closed_by_the_bridge(s):
    """Whether the bridge has closed s (without waiting)."""
    s.setblocking(False)
    try:
        return s.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def test_at_the_connection_bound_the_idle_ones_go_first(rig):
    rig.start()
    bridge = rig.bridge
    bound = 2048
    slow, idle = [], []
    head = f"GET /v1/encoder HTTP/1.1\r\nHost: 127.0.0.1:{bridge.port}\r\nX-Slow: ".encode()
    try:
        # Well within the idle time-out (5 s) and the request deadline (10 s).
        started = time.monotonic()
        for _ in range(1000):
            s = socket.create_connection(("127.0.0.1", bridge.port), timeout=5)
            s.sendall(head)   # a request under way
            slow.append(s)
        for _ in range(bound - 1000 + 100):
            idle.append(socket.create_connection(("127.0.0.1", bridge.port), timeout=5))
        time.sleep(0.5)
        answer = requests.get(bridge.base + "/v1/encoder", headers={"Authorization": "Bearer " + bridge.token},
                              timeout=10)
        assert time.monotonic() - started < 4.5, "too slow to tell the bound from the idle time-out"
        assert answer.status_code == 200
        assert not any(closed_by_the_bridge(s) for s in slow)     # no request under way was cut
        gone = [closed_by_the_bridge(s) for s in idle]
        assert sum(gone) >= 100                                     # room made from the idle ones,
        assert all(gone[:50]) and not any(gone[-50:])               # the longest idle first
    finally:
        for s in slow + idle:
            s.close()
