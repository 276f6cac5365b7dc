"""What a bridge on loopback must refuse: callers without the token, pages of
other origins, rebound host names, oversize or deep bodies, keys in URLs;
and the system key never leaves it."""
import gzip
import os
import subprocess
import zlib

import pytest
import requests

from conftest import SYSTEM_KEY, TRANSPORT_KEY, Bridge, binary, prepared

ALLOWED = "https://pms.example.com"


@pytest.fixture
def cors(rig):
    return rig.start(bridge_args=["--allow-origin", ALLOWED])


def flip_last(token):
    return token[:-1] + ("0" if token[-1] != "0" else "1")


@pytest.mark.parametrize("authorization", [
    None,
    "Bearer ",
    "Bearer wrong",
    "Basic dXNlcjpwYXNz",
    "FLIP",        # the right token but for its last character
    "PREFIX",      # the right token with one character less
    "LONGER",      # the right token with one character more
])
def test_requests_without_the_token_are_401(api, authorization):
    token = api.token
    header = {"FLIP": "Bearer " + flip_last(token), "PREFIX": "Bearer " + token[:-1],
              "LONGER": "Bearer " + token + "0"}.get(authorization, authorization)
    for method, path in (("GET", "/v1/encoder"), ("POST", "/v1/cards/format"), ("GET", "/v1/openapi.json")):
        response = api.request(method, path, token=header or False, json={} if method == "POST" else None)
        assert response.status_code == 401, (authorization, path)
        assert response.headers["WWW-Authenticate"].startswith("Bearer")
        assert response.json()["status"] == 401


def test_the_token_is_accepted_in_any_letter_case_of_the_scheme_only(api):
    assert api.get("/v1/encoder", token="bearer " + api.token).status_code == 200
    assert api.get("/v1/encoder", token="Bearer " + api.token.upper()).status_code == 401
    assert api.get("/v1/encoder?token=" + api.token, token=False).status_code == 401


def test_the_page_needs_no_token_and_sends_a_strict_policy(api):
    for path in ("/", "/page.js", "/page.css"):
        response = api.get(path, token=False)
        assert response.status_code == 200
        policy = response.headers["Content-Security-Policy"]
        assert "default-src 'none'" in policy and "script-src 'self'" in policy
        assert "unsafe-inline" not in policy and "frame-ancestors 'none'" in policy
    assert "http" not in api.get("/", token=False).text.replace("http-equiv", "")  # nothing fetched from elsewhere


@pytest.mark.parametrize("origin", ["https://evil.example", "null", "http://127.0.0.1:1", ALLOWED + ".evil"])
def test_a_foreign_origin_is_403_without_cors_headers(cors, origin):
    for response in (cors.get("/v1/encoder", headers={"Origin": origin}),
                     cors.post("/v1/cards/format", headers={"Origin": origin}),
                     cors.request("OPTIONS", "/v1/encoder", token=False,
                                  headers={"Origin": origin, "Access-Control-Request-Method": "GET",
                                           "Access-Control-Request-Private-Network": "true"})):
        assert response.status_code == 403
        assert not [h for h in response.headers if h.lower().startswith("access-control-")]


def test_a_preflight_from_an_allowed_origin(cors):
    response = cors.request("OPTIONS", "/v1/cards/guest", token=False,
                            headers={"Origin": ALLOWED, "Access-Control-Request-Method": "POST",
                                     "Access-Control-Request-Headers": "authorization, content-type",
                                     "Access-Control-Request-Private-Network": "true"})
    assert response.status_code == 204
    assert response.headers["Access-Control-Allow-Origin"] == ALLOWED
    assert "Authorization" in response.headers["Access-Control-Allow-Headers"]
    assert "POST" in response.headers["Access-Control-Allow-Methods"]
    assert response.headers["Access-Control-Allow-Private-Network"] == "true"
    plain = cors.request("OPTIONS", "/v1/card", token=False,
                         headers={"Origin": ALLOWED, "Access-Control-Request-Method": "GET"})
    assert "Access-Control-Allow-Private-Network" not in plain.headers
    answer = cors.get("/v1/encoder", headers={"Origin": ALLOWED})
    assert answer.status_code == 200 and answer.headers["Access-Control-Allow-Origin"] == ALLOWED


def test_no_origin_is_allowed_by_default_but_the_page_of_the_bridge_itself(rig, api):
    port = rig.bridge.port
    assert api.get("/v1/encoder", headers={"Origin": ALLOWED}).status_code == 403
    for own in (f"http://127.0.0.1:{port}", f"http://localhost:{port}"):
        response = api.post("/v1/cards/format", headers={"Origin": own})
        assert response.status_code in (200, 409)
        assert "Access-Control-Allow-Origin" not in response.headers


@pytest.mark.parametrize("host, status", [
    ("127.0.0.1:{port}", 200),
    ("localhost:{port}", 200),
    ("LOCALHOST:{port}", 200),
    ("evil.example:{port}", 403),     # a DNS name rebound to 127.0.0.1
    ("localhost.evil.example:{port}", 403),
    ("127.0.0.1:1", 403),
    ("127.0.0.1", 403),
    ("", 403),
])
def test_the_host_header_must_name_the_bridge(rig, api, host, status):
    headers = {"Host": host.format(port=rig.bridge.port)}
    assert api.get("/v1/encoder", headers=headers).status_code == status
    assert api.get("/", token=False, headers=headers).status_code == status


@pytest.mark.parametrize("body, status", [
    ('{"sector": 1, "pad": "' + "x" * 17000 + '"}', 413),
    ('{"room": ' + "[" * 2000 + "]" * 2000 + '}', 400),
    ('{"room": [["1-2-003"]]}', 400),
    ('{"room": "' + "1" * 65 + '"}', 400),
    ('{"room": [' + ",".join(['"1-2-003"'] * 17) + ']}', 400),
])
def test_bodies_beyond_the_bounds(api, body, status):
    response = api.request("POST", "/v1/cards/guest", headers={"Content-Type": "application/json"}, data=body)
    assert response.status_code == status
    assert response.headers["Content-Type"].startswith("application/problem+json")


GUEST = b'{"room": "1-2-003", "valid_until": "2027-06-14T12:00"}'


@pytest.mark.parametrize("what, headers, body, status", [
    # The bound holds only for a declared length: a chunked body or a
    # compressed one would be read whole, whatever it grows to.
    ("chunked", {}, lambda: iter([GUEST]), 400),
    ("gzip", {"Content-Encoding": "gzip"}, lambda: gzip.compress(GUEST), 400),
    ("deflate", {"Content-Encoding": "deflate"}, lambda: zlib.compress(GUEST), 400),
    ("identity", {"Content-Encoding": "Identity"}, lambda: GUEST, 200),
])
def test_a_body_comes_uncompressed_with_its_length(rig, api, what, headers, body, status):
    prepared(api)
    headers = {"Content-Type": "application/json", **headers}
    response = api.request("POST", "/v1/cards/guest", headers=headers, data=body())
    assert response.status_code == status, response.text
    if status == 400:
        assert "Content-Length" in response.json()["detail"]
        assert "guest: on the encoder" not in rig.bridge.log_text()  # refused before its turn
    assert api.get("/v1/encoder").status_code == 200


@pytest.mark.parametrize("path", [
    "/v1/card?key=" + SYSTEM_KEY,
    "/v1/card/events?header_block=4&card_key=" + SYSTEM_KEY,
    "/v1/encoder?Key=1",
])
def test_a_key_in_the_url_is_refused(api, path):
    response = api.get(path)
    assert response.status_code == 400 and "URL" in response.json()["detail"]
    response = api.post("/v1/card/blocks/4/read?key=" + TRANSPORT_KEY, {})
    assert response.status_code == 400


def test_the_system_key_never_appears_in_an_answer_or_the_log(rig, api):
    other = "0A1B2C3D4E5F"
    prepared(api)
    api.post("/v1/cards/guest", {"room": "1-2-003", "valid_until": "2025-06-14T12:00"})
    api.get("/v1/card")
    api.get("/v1/card?key=" + SYSTEM_KEY)
    api.post("/v1/card/blocks/7/read", {"key": other})
    api.put("/v1/card/blocks/5", {"data": "00" * 16, "key": other})
    api.post("/v1/cards/format", {"sector": 2, "card_key": other})
    api.post("/v1/cards/format", {"sector": 2, "card_key": other[:-1] + "G"})
    api.post("/v1/card/blocks/4/read", {"key": other[:-1] + "G"})
    api.post("/v1/cards/install", {"values": ["1"]})
    rig.bridge.stop()
    seen = "\n".join(api.answers) + rig.bridge.log_text()
    for secret in (SYSTEM_KEY, other, other[:-1] + "G"):
        assert secret.lower() not in seen.lower()
    assert "GET /v1/card 400" in rig.bridge.log_text()   # the refused request is logged, by its path alone


def test_secret_files_that_others_can_read_are_refused(tmp_path):
    key = tmp_path / "system.key"
    key.write_text(SYSTEM_KEY)
    token = tmp_path / "token"
    token.write_text("0" * 64)
    cases = [(0o644, 0o600, "--key-file"), (0o640, 0o600, "--key-file"), (0o600, 0o604, "--token-file")]
    for key_mode, token_mode, named in cases:
        key.chmod(key_mode)
        token.chmod(token_mode)
        run = subprocess.run([binary("TOBLIX_BRIDGE"), "--key-file", str(key), "--token-file", str(token),
                              "--listen", "127.0.0.1:0"], capture_output=True, text=True, timeout=30)
        assert run.returncode == 2 and named in run.stderr and "others" in run.stderr
        assert SYSTEM_KEY not in run.stderr


@pytest.mark.parametrize("content, message", [
    ("A1B2C3D4E5", "does not hold a system key"),
    ("", "does not hold a system key"),
])
def test_a_key_file_without_a_key_is_refused(tmp_path, content, message):
    key = tmp_path / "system.key"
    key.write_text(content)
    key.chmod(0o600)
    run = subprocess.run([binary("TOBLIX_BRIDGE"), "--key-file", str(key), "--token-file", str(tmp_path / "t"),
                          "--listen", "127.0.0.1:0"], capture_output=True, text=True, timeout=30)
    assert run.returncode == 2 and message in run.stderr
    assert not content or content not in run.stderr


def test_no_key_file_no_bridge(tmp_path):
    run = subprocess.run([binary("TOBLIX_BRIDGE"), "--token-file", str(tmp_path / "t"), "--listen", "127.0.0.1:0"],
                         capture_output=True, text=True, timeout=30)
    assert run.returncode == 2 and "--key-file FILE is required" in run.stderr


def test_the_token_is_created_once_private_and_printed(rig, api):
    path = rig.bridge.token_file
    assert oct(path.stat().st_mode & 0o777) == "0o600"
    assert oct(path.parent.stat().st_mode & 0o777) == "0o700"
    token = path.read_text().strip()
    assert len(token) == 64 and int(token, 16) >= 0
    printed = subprocess.run([binary("TOBLIX_BRIDGE"), "token", "--token-file", str(path)],
                             capture_output=True, text=True, timeout=30)
    assert printed.stdout.strip() == token
    # A second start keeps the token; another file is another token.
    second = Bridge(rig.tmp / "second", rig.sim.path) if (rig.tmp / "second").mkdir() is None else None
    try:
        assert second.token != token and len(second.token) == 64
    finally:
        second.stop()


def test_listening_beyond_loopback_warns(tmp_path):
    key = tmp_path / "system.key"
    key.write_text(SYSTEM_KEY)
    key.chmod(0o600)
    proc = subprocess.Popen([binary("TOBLIX_BRIDGE"), "--key-file", str(key), "--token-file", str(tmp_path / "t"),
                             "--listen", "0.0.0.0:0"], stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, TOBLIX_COM3=""))
    try:
        first = proc.stderr.readline()
        assert "warning: listening on 0.0.0.0" in first
    finally:
        proc.terminate()
        proc.wait(timeout=30)


@pytest.mark.parametrize("args, message", [
    (["--allow-origin", "*"], "--allow-origin '*'"),
    (["--allow-origin", "https://pms.example.com/path"], "expected an origin"),
    (["--listen", "127.0.0.1:99999"], "--listen '127.0.0.1:99999'"),
    (["--port", "0"], "--port '0'"),
    (["--queue-timeout", "0"], "--queue-timeout"),
])
def test_settings_are_checked_before_anything_starts(tmp_path, args, message):
    key = tmp_path / "system.key"
    key.write_text(SYSTEM_KEY)
    key.chmod(0o600)
    listen = [] if "--listen" in args else ["--listen", "127.0.0.1:0"]
    run = subprocess.run([binary("TOBLIX_BRIDGE"), "--key-file", str(key), "--token-file", str(tmp_path / "t"),
                          *listen, *args], capture_output=True, text=True, timeout=30)
    assert run.returncode == 2 and message in run.stderr


@pytest.mark.parametrize("which, kind", [
    ("--key-file", "fifo"), ("--key-file", "folder"), ("--key-file", "device"),
    ("--token-file", "fifo"), ("--token-file", "folder"), ("--technician-token-file", "fifo"),
])
def test_secret_files_that_are_no_regular_file_are_refused_at_once(tmp_path, which, kind):
    key = tmp_path / "system.key"
    key.write_text(SYSTEM_KEY)
    key.chmod(0o600)
    odd = tmp_path / "odd"
    if kind == "fifo":
        os.mkfifo(odd, 0o600)       # an open of it for reading would wait for a writer for ever
    elif kind == "folder":
        odd.mkdir(mode=0o700)
    else:
        odd = "/dev/null"
    files = {"--key-file": str(key), "--token-file": str(tmp_path / "state" / "token"),
             "--technician-token-file": str(tmp_path / "state" / "technician-token")}
    files[which] = str(odd)
    run = subprocess.run([binary("TOBLIX_BRIDGE"), *[a for pair in files.items() for a in pair],
                          "--listen", "127.0.0.1:0"], capture_output=True, text=True, timeout=20)
    assert run.returncode == 2, run.stderr
    assert which in run.stderr and "not a regular file" in run.stderr


@pytest.mark.parametrize("env", [
    {},                                     # none of the variables
    {"HOME": ""},
    {"HOME": "relative/home", "XDG_STATE_HOME": "also/relative"},
])
@pytest.mark.parametrize("command", [["token"], ["token", "--technician"], []])
def test_no_folder_for_the_tokens_is_refused_naming_the_option(tmp_path, env, command):
    key = tmp_path / "system.key"
    key.write_text(SYSTEM_KEY)
    key.chmod(0o600)
    clean = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_STATE_HOME", "STATE_DIRECTORY")}
    run = subprocess.run([binary("TOBLIX_BRIDGE"), *command, "--key-file", str(key), "--listen", "127.0.0.1:0"],
                         capture_output=True, text=True, timeout=20, env={**clean, **env}, cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    assert "--token-file" in run.stderr and "HOME" in run.stderr
    assert not list(tmp_path.rglob("token")), "a token was written somewhere after all"
