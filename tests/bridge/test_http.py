"""HTTP as the bridge speaks it on the wire: bounded heads, framing the
bridge refuses, methods, pipelining, a deadline for the whole request, and log
lines a caller cannot forge. Raw bytes on a loopback socket, since a client
library would mend most of these before sending."""
import json
import re
import socket
import time

import pytest

from conftest import raw_exchange, statuses


def head(rig, method, path, *lines, token=True, host=True):
    """A request head: the Host and the technician's token unless told otherwise."""
    out = [f"{method} {path} HTTP/1.1"]
    if host:
        out.append(f"Host: 127.0.0.1:{rig.bridge.port}")
    if token:
        out.append("Authorization: Bearer " + rig.bridge.technician_token)
    out.extend(lines)
    return ("\r\n".join(out) + "\r\n\r\n").encode()


def problem(answer):
    return json.loads(answer.split(b"\r\n\r\n", 1)[1])


@pytest.mark.parametrize("what, request_of, status, words", [
    ("a 100 KiB header", lambda r: head(r, "GET", "/v1/encoder", "X-Pad: " + "a" * 100 * 1024), 431, "16 KiB"),
    # The bound holds before the token is looked at: no token needed to meet it.
    ("a long head without a token", lambda r: head(r, "GET", "/v1/encoder", *[f"X-{i}: " + "b" * 200 for i in range(100)],
                                                   token=False), 431, "16 KiB"),
    ("a long request line", lambda r: head(r, "GET", "/v1/" + "c" * 17000), 431, "16 KiB"),
    ("too many header lines", lambda r: head(r, "GET", "/v1/encoder", *[f"X-{i}: 1" for i in range(120)]), 431,
     "header lines"),
    ("Content-Length -1", lambda r: head(r, "POST", "/v1/cards/format", "Content-Length: -1") + b"{}", 400,
     "Content-Length"),
    ("Content-Length 1e20", lambda r: head(r, "POST", "/v1/cards/format", "Content-Length: 1e20") + b"{}", 400,
     "Content-Length"),
    ("two different Content-Lengths", lambda r: head(r, "POST", "/v1/cards/format", "Content-Length: 2",
                                                     "Content-Length: 3") + b"{} ", 400, "Content-Length"),
    ("the same Content-Length twice", lambda r: head(r, "POST", "/v1/cards/format", "Content-Length: 2",
                                                     "Content-Length: 2") + b"{}", 400, "Content-Length"),
    ("a list as Content-Length", lambda r: head(r, "POST", "/v1/cards/format", "Content-Length: 2, 2") + b"{}", 400,
     "Content-Length"),
    ("two Hosts", lambda r: head(r, "GET", "/v1/encoder", f"Host: 127.0.0.1:{r.bridge.port}"), 400, "Host"),
    ("no Host", lambda r: head(r, "GET", "/v1/encoder", host=False), 400, "Host"),
    ("a chunked body", lambda r: head(r, "POST", "/v1/cards/format", "Transfer-Encoding: chunked") + b"2\r\n{}\r\n0\r\n\r\n",
     400, "Content-Length"),
    ("a body above 16 KiB", lambda r: head(r, "POST", "/v1/cards/format", "Content-Length: 17000") + b" " * 17000, 413,
     "16 KiB"),
    # These leave the connection open for the next request, unless told.
    ("DELETE on a GET route", lambda r: head(r, "DELETE", "/v1/card", "Connection: close"), 405, "GET"),
    ("GET on a POST route", lambda r: head(r, "GET", "/v1/cards/guest", "Connection: close"), 405, "POST"),
    ("PUT on a POST route", lambda r: head(r, "PUT", "/v1/cards/format", "Content-Length: 2") + b"{}", 405, "POST"),
    ("a POST without a body", lambda r: head(r, "POST", "/v1/cards/guest"), 411, "Content-Length"),
    ("a PUT without a body", lambda r: head(r, "PUT", "/v1/card/blocks/4"), 411, "Content-Length"),
    ("no such route", lambda r: head(r, "GET", "/v1/nothing", "Connection: close"), 404, "no such route"),
])
def test_requests_refused_on_the_wire(rig, api, what, request_of, status, words):
    started = time.monotonic()
    answer = raw_exchange(rig.bridge.port, request_of(rig))
    assert statuses(answer) == [status], (what, answer[:300])
    body = problem(answer)
    assert body["status"] == status and words in body["detail"], (what, body)
    if status == 405:
        allow = re.search(rb"\r\nAllow: ([^\r]*)\r\n", answer).group(1).decode()
        assert allow == words
    # Each is answered at once, not after a read time-out (10 s).
    assert time.monotonic() - started < 5
    assert "/v1/cards/format: on the encoder" not in rig.bridge.log_text()
    assert api.get("/v1/encoder").status_code == 200   # and the bridge goes on


def test_pipelined_requests_are_answered_each_in_order(rig, api):
    runs = (head(rig, "GET", "/v1/openapi.json")
            + head(rig, "GET", "/v1/nothing")
            + head(rig, "POST", "/v1/cards/format", "Content-Type: application/json", "Content-Length: 13")
            + b'{"sector": 2}'
            + head(rig, "GET", "/v1/encoder")
            + head(rig, "DELETE", "/v1/encoder", "Connection: close"))
    answer = raw_exchange(rig.bridge.port, runs)
    assert statuses(answer) == [200, 404, 200, 200, 405], answer[-600:]
    # The third answer is the format's, the fourth the encoder's: in the order asked.
    bodies = re.findall(rb'\{"command":"(\w+)"', answer)
    assert bodies == [b"format", b"encoder"]


def test_duplicate_json_keys_are_400_naming_the_field(rig, api):
    prepared = api.post("/v1/cards/format", {"sector": 1})
    assert prepared.status_code == 200
    for body, field in (('{"room": "1-2-003", "room": "9-9-099", "valid_until": "2027-06-14T12:00"}', "room"),
                        ('{"sector": 1, "card_key": "FFFFFFFFFFFF", "sector": 2}', "sector")):
        path = "/v1/cards/guest" if field == "room" else "/v1/cards/format"
        response = api.request("POST", path, headers={"Content-Type": "application/json"}, data=body)
        assert response.status_code == 400, response.text
        assert [e["field"] for e in response.json()["errors"]] == [field]
        assert field in response.json()["detail"]
    # Refused before the encoder: no card was made for either room.
    assert "POST /v1/cards/guest: on the encoder" not in rig.bridge.log_text()


def test_a_request_gets_a_total_deadline_not_one_per_byte(rig, api):
    # One byte every half second keeps any per-byte time-out happy; the whole
    # request still has to arrive within the bridge's deadline (10 s).
    started = time.monotonic()
    closed_after = None
    with socket.create_connection(("127.0.0.1", rig.bridge.port), timeout=5) as s:
        for byte in (b"GET /v1/encoder HTTP/1.1\r\nX-Slow: " + b"x" * 60):
            try:
                s.sendall(bytes([byte]))
            except (BrokenPipeError, ConnectionResetError):
                closed_after = time.monotonic() - started
                break
            s.settimeout(0.5)
            try:
                if s.recv(1) == b"":
                    closed_after = time.monotonic() - started
                    break
            except socket.timeout:
                pass
            except ConnectionResetError:
                closed_after = time.monotonic() - started
                break
    assert closed_after is not None, "a request trickling in was never cut"
    assert 8 < closed_after < 20, closed_after


def test_an_idle_connection_is_closed(rig, api):
    with socket.create_connection(("127.0.0.1", rig.bridge.port), timeout=30) as s:
        started = time.monotonic()
        assert s.recv(1) == b""
        assert 3 < time.monotonic() - started < 20


def test_a_forged_log_line_stays_one_escaped_line(rig, api):
    forged = "/v1/x%0D%0Atoblix-bridge:%20POST%20/v1/cards/install%20200%1B[2J%5Cx0A"
    answer = raw_exchange(rig.bridge.port, head(rig, "GET", forged, token=False))
    assert statuses(answer) == [401]
    rig.bridge.stop()
    log = rig.bridge.log_path.read_bytes()
    assert b"\x1b" not in log and b"\r" not in log
    lines = log.decode().splitlines()
    assert not [line for line in lines if line.startswith("toblix-bridge: POST /v1/cards/install")]
    [line] = [line for line in lines if "/v1/x" in line]
    # CR, LF, ESC and the backslash itself as \xNN: the line reads back as what was sent.
    assert line == "toblix-bridge: GET /v1/x\\x0D\\x0Atoblix-bridge: POST /v1/cards/install 200\\x1B[2J\\x5Cx0A 401"
