"""The bridge and the simulator as a user runs them: toblix-sim on a
pseudo-terminal, toblix-bridge on an ephemeral loopback port in front of it,
and an HTTP client whose every answer is checked against the OpenAPI
document kept in the repository."""
import itertools
import json
import os
import pathlib
import re
import signal
import subprocess
import time

import pytest

requests = pytest.importorskip("requests", reason="python3-requests is not installed")
jsonschema = pytest.importorskip("jsonschema", reason="python3-jsonschema is not installed")

HERE = pathlib.Path(__file__).resolve().parent
OPENAPI = json.loads((HERE.parent.parent / "bridge" / "openapi.json").read_text())
SYSTEM_KEY = "A1B2C3D4E5F6"
TRANSPORT_KEY = "FFFFFFFFFFFF"


def binary(name):
    path = os.environ.get(name)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{name} does not name the built program (run through ctest)")
    return path


def wait_for(predicate, what, limit=10.0):
    """Polls until predicate() is true; a bound, not a timing check."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"gave up waiting for {what}")


class Sim:
    """toblix-sim on a pty; .path is its device: a link in the test's own
    folder, gone before the pty closes, so a pty number reused by another
    test's simulator is never reached through it."""

    started = itertools.count()

    def __init__(self, tmp, *args):
        self.out = open(tmp / "sim.out", "w+")
        self.save = tmp / "card.mfd"
        link = tmp / f"encoder-{next(Sim.started)}.tty"
        self.proc = subprocess.Popen([binary("TOBLIX_SIM"), "--port", "3", "--save", str(self.save),
                                      "--link", str(link), *args], stdout=self.out, stderr=subprocess.STDOUT)
        line = wait_for(lambda: re.search(r"^TOBLIX_COM3=(.*)$", pathlib.Path(self.out.name).read_text(), re.M),
                        "the simulator's TOBLIX_COM3 line")
        self.path = line.group(1)
        assert self.path == str(link), self.path

    def stop(self):
        """Interrupted, the simulator saves its card; the card's bytes."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        return self.save.read_bytes() if self.save.exists() else b""


def openapi_operation(method, path):
    for template, item in OPENAPI["paths"].items():
        pattern = "^" + re.sub(r"\{[^}]+\}", r"[^/]+", template) + "$"
        if re.match(pattern, path) and method.lower() in item:
            return item[method.lower()]
    return None


def check_against_openapi(response):
    """Every answer of /v1 is one the document describes, in its schema."""
    request = response.request
    path = requests.utils.urlparse(request.url).path
    if not path.startswith("/v1") or request.method == "OPTIONS":
        return
    operation = openapi_operation(request.method, path)
    if operation is None:
        schema = {"$ref": "#/components/schemas/Problem"}
        assert response.status_code in (404, 405), f"{request.method} {path} is not in the OpenAPI document"
    else:
        documented = operation["responses"].get(str(response.status_code))
        assert documented, f"{request.method} {path}: status {response.status_code} is not documented"
        content_type = response.headers.get("Content-Type", "").split(";")[0]
        assert content_type in documented["content"], f"{request.method} {path}: {content_type} not documented"
        schema = documented["content"][content_type]["schema"]
        for header in ("Retry-After", "WWW-Authenticate"):
            if header in response.headers:
                assert header in documented.get("headers", {}), f"{request.method} {path}: {header} not documented"
    resolver = jsonschema.RefResolver.from_schema(OPENAPI)
    jsonschema.Draft202012Validator(schema, resolver=resolver).validate(response.json())


class Client:
    """requests with the bridge's address, the token, and the document's check."""

    def __init__(self, base, token):
        self.base = base
        self.token = token
        self.session = requests.Session()
        self.answers = []

    def request(self, method, path, token=True, headers=None, **kwargs):
        headers = dict(headers or {})
        if token is True:
            headers["Authorization"] = "Bearer " + self.token
        elif token:
            headers["Authorization"] = token
        response = self.session.request(method, self.base + path, headers=headers, timeout=60, **kwargs)
        self.answers.append(response.text)
        check_against_openapi(response)
        return response

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def post(self, path, body=None, **kwargs):
        return self.request("POST", path, json={} if body is None else body, **kwargs)

    def put(self, path, body=None, **kwargs):
        return self.request("PUT", path, json=body, **kwargs)


class Bridge:
    """toblix-bridge in the foreground, its log in a file."""

    def __init__(self, tmp, sim_path, *args, env=None, key=SYSTEM_KEY, program=None):
        self.tmp = tmp
        self.key_file = tmp / "system.key"
        if not self.key_file.exists():
            self.key_file.write_text(key + "\n")
            self.key_file.chmod(0o600)
        self.token_file = tmp / "state" / "token"
        self.log_path = tmp / "bridge.log"
        environment = dict(os.environ)
        # Every port the library could probe is mapped: no real device is touched.
        for n in range(1, 17):
            environment[f"TOBLIX_COM{n}"] = ""
        environment["TOBLIX_COM3"] = sim_path or ""
        environment.update(env or {})
        self.log = open(self.log_path, "w+")
        self.proc = subprocess.Popen(
            [program or binary("TOBLIX_BRIDGE"), "--listen", "127.0.0.1:0", "--foreground", "--key-file", str(self.key_file),
             "--token-file", str(self.token_file), *args],
            stdout=subprocess.DEVNULL, stderr=self.log, env=environment)
        found = wait_for(lambda: re.search(r"listening on http://127\.0\.0\.1:(\d+)/", self.log_text())
                         or self.proc.poll() is not None, "the bridge's listening line")
        assert self.proc.poll() is None, self.log_text()
        self.port = int(found.group(1))
        self.base = f"http://127.0.0.1:{self.port}"
        self.token = self.token_file.read_text().strip()
        self.technician_token = (self.token_file.parent / "technician-token").read_text().strip()
        # The technician's token may use every route; the desk's only the front desk's.
        self.client = Client(self.base, self.technician_token)
        self.desk = Client(self.base, self.token)

    def log_text(self):
        return self.log_path.read_text()

    def rss_kib(self):
        status = pathlib.Path(f"/proc/{self.proc.pid}/status").read_text()
        return int(re.search(r"^VmRSS:\s+(\d+)", status, re.M).group(1))

    def stop(self):
        # An idle keep-alive connection would hold the server's stop for its time-out.
        self.client.session.close()
        self.desk.session.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=60)
        return self.proc.returncode


class Rig:
    """A simulator and a bridge before it; stopped at the end of the test."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.sim = None
        self.bridge = None

    def start(self, sim_args=(), bridge_args=(), env=None, with_sim=True, key=SYSTEM_KEY):
        self.sim = Sim(self.tmp, *sim_args) if with_sim else None
        self.bridge = Bridge(self.tmp, self.sim.path if self.sim else "", *bridge_args, env=env, key=key)
        return self.bridge.client

    def close(self):
        if self.bridge:
            self.bridge.stop()
        if self.sim:
            self.sim.stop()


@pytest.fixture
def rig(tmp_path):
    r = Rig(tmp_path)
    yield r
    r.close()


@pytest.fixture
def api(rig):
    """A bridge before a simulator with a fresh 1K card."""
    return rig.start()


def prepared(api):
    """The card's sector 1 opened with the system key, as a new card is prepared."""
    answer = api.post("/v1/cards/format", {"sector": 1})
    assert answer.status_code == 200, answer.text
    return api


def raw_exchange(port, data, limit=10.0):
    """Sends data on one loopback connection as it is and reads until the
    bridge closes it or limit seconds pass: the bytes it answered."""
    import socket
    answer = b""
    deadline = time.monotonic() + limit
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        while time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = s.recv(65536)
            except (socket.timeout, ConnectionResetError):
                break
            if not chunk:
                break
            answer += chunk
    return answer


def statuses(answer):
    """The status codes of the answers in a run of raw bytes, in order."""
    return [int(code) for code in re.findall(rb"HTTP/1\.[01] (\d{3}) ", answer)]
