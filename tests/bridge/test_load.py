"""Fifty clients issuing and reading at once: every request answered, every
card written whole by exactly one request (what is read back is always one
issued card, never a mix of two), the encoder's exchanges of one operation
together in the simulator's wire log, the bridge's memory flat."""
import re
import threading
import time

import requests

from conftest import prepared

CLIENTS = 50
ROUNDS = 3
TIME_LIMIT = 120.0   # a bound on the test, not a speed target


def card_of(n):
    """The card that request n issues: every field that lands on the card tells n apart."""
    return {"card_number": 500000 + n, "code16": format(n % 0xFFFF or 1, "X"),
            "valid_until": f"2025-{1 + n % 12:02d}-{1 + n % 28:02d}T12:00:00", "level": 0}


def read_back(body):
    """The fields of a card read that card_of sets."""
    return {key: body[key] for key in ("card_number", "code16", "valid_until", "level")}


def run_clients(bridge, rounds, first):
    issued, reads, failures = {}, [], []
    lock = threading.Lock()
    deadline = time.monotonic() + TIME_LIMIT

    def client(c):
        session = requests.Session()
        headers = {"Authorization": "Bearer " + bridge.token}
        for r in range(rounds):
            if time.monotonic() > deadline:
                with lock:
                    failures.append((c, "out of time"))
                return
            n = first + c * rounds + r
            card = card_of(n)
            body = {"room": "1-2-003", "card_number": card["card_number"], "code16": card["code16"],
                    "valid_until": card["valid_until"]}
            answer = session.post(bridge.base + "/v1/cards/guest", json=body, headers=headers, timeout=60)
            read = session.get(bridge.base + "/v1/card", headers=headers, timeout=60)
            with lock:
                if answer.status_code != 200 or read.status_code != 200:
                    failures.append((c, answer.status_code, read.status_code, answer.text, read.text))
                    continue
                issued[card["card_number"]] = card
                reads.append(read_back(read.json()))
        session.close()

    threads = [threading.Thread(target=client, args=(c,)) for c in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=TIME_LIMIT + 60)
    assert not any(t.is_alive() for t in threads), "a client got no answer"
    return issued, reads, failures


# What the encoder sees of one operation, after the bridge's version check:
# a guest card's two blocks and the end of the operation, or a card read.
ISSUE = ["block write 04", "block write 05", "end of operation 01"]
READ = ["block read 04", "block read 05"]


def operations(wire_log):
    """The requests of the wire log ("> block write  payload 04 01 ..."), cut at
    each version check that opens an operation: (request and block, payload bytes)."""
    requests_seen = re.findall(r"^\S+ > (.+?)  payload (.*)$", wire_log, re.M)
    assert requests_seen, "the simulator logged no requests"
    ops = []
    for kind, payload in requests_seen:
        if kind == "version":
            ops.append([])
        else:
            ops[-1].append((kind + " " + payload.split()[0], payload.split()))
    return ops


def test_fifty_clients_at_once(rig):
    api = prepared(rig.start(sim_args=["--log"]))
    bridge = rig.bridge
    # A first round lets the bridge's threads and buffers reach their working size.
    issued, reads, failures = run_clients(bridge, 1, 0)
    assert not failures
    before = bridge.rss_kib()

    issued, reads, failures = run_clients(bridge, ROUNDS, CLIENTS)
    assert not failures, failures[:3]
    assert len(issued) == CLIENTS * ROUNDS and len(reads) == CLIENTS * ROUNDS
    # Each card read is exactly one request's card, every field of it.
    for card in reads:
        assert card == issued.get(card["card_number"]), card
    last = read_back(api.get("/v1/card").json())
    assert last == issued[last["card_number"]]

    after = bridge.rss_kib()
    assert after - before < 16 * 1024, (before, after)

    # The wire: every operation of the load is whole, one after the other.
    rig.bridge.stop()
    rig.sim.stop()
    ops = operations((rig.tmp / "sim.out").read_text())[-(2 * CLIENTS * ROUNDS + 1):-1]
    written = []
    for op in ops:
        kinds = [kind for kind, _ in op]
        assert kinds in (ISSUE, READ), kinds
        if kinds == ISSUE:
            data = op[0][1][3:19]   # after the block number and the two bytes before its 16 bytes
            written.append(int("".join(data[4:8]), 16))   # bytes 4-7 of block 4: the card number
    assert sorted(written) == sorted(issued)
