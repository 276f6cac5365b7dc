"""The service's configuration file, through the program: check-config, the
token of a configuration, refusals at start naming file, line and key, and an
option given beside the file winning over it."""
import os
import re
import subprocess

import pytest

from conftest import SYSTEM_KEY, Bridge, Sim, binary


def run(*args, env=None):
    environment = dict(os.environ)
    for n in range(1, 17):
        environment[f"TOBLIX_COM{n}"] = ""
    environment.update(env or {})
    return subprocess.run([binary("TOBLIX_BRIDGE"), *args], capture_output=True, text=True, timeout=60,
                          env=environment)


@pytest.fixture
def folder(tmp_path):
    key = tmp_path / "system.key"
    key.write_text(SYSTEM_KEY + "\n")
    key.chmod(0o600)
    return tmp_path


def write(folder, text, name="bridge.toml"):
    path = folder / name
    path.write_text(text)
    return path


def test_check_config_says_what_the_service_would_do_and_never_the_key(folder):
    path = write(folder, 'key_file = "system.key"\nstate_dir = "state"\n'
                         '[encoders.desk1]\nport = "/dev/null"\ndescription = "front desk, left"\n'
                         '[encoders.backoffice]\nport = "tcp://127.0.0.1:4001"\n[log]\nkeep_days = 30\n')
    done = run("check-config", str(path))
    assert done.returncode == 0, done.stderr
    out = done.stdout
    assert f"key file: {folder}/system.key" in out
    assert f"state folder: {folder}/state" in out
    assert "encoder desk1: port /dev/null -> /dev/null (front desk, left)" in out
    assert "encoder backoffice: port tcp://127.0.0.1:4001 -> 127.0.0.1:4001" in out
    assert "kept 30 days" in out
    assert SYSTEM_KEY not in out + done.stderr
    # Nothing is started or created by a check.
    assert not (folder / "state").exists()


@pytest.mark.parametrize("text, expected", [
    ('key_file = "system.key"\nport = "3"\n', r":2: port: unknown key"),
    ('key_file = "system.key"\n[encoders.a]\nport = "3"\nbaud = 57600\n', r":4: encoders\.a\.baud: unknown key"),
    ('key_file = "system.key"\nlisten = 8765\n', r":2: listen: expected a text"),
    ('key_file = "missing.key"\n', r"missing\.key"),
    ('key_file = "system.key"\n[encoders.a]\nport = "/dev/null"\n[encoders.b]\nport = "/dev/../dev/null"\n',
     r":4: encoders\.b: reaches /dev/null, as encoders\.a does"),
])
def test_a_faulty_configuration_is_refused_at_start_and_by_check_config(folder, text, expected):
    path = write(folder, text)
    for args in (["check-config", str(path)], ["--config", str(path), "--listen", "127.0.0.1:0", "--foreground"]):
        done = run(*args)
        assert done.returncode == 2, (args, done.stdout, done.stderr)
        assert re.search(re.escape(str(path)) + expected if expected.startswith(":") else expected, done.stderr), \
            done.stderr


def test_a_missing_configuration_file_is_named(folder):
    done = run("--config", str(folder / "none.toml"))
    assert done.returncode == 2 and f"{folder}/none.toml: no such file" in done.stderr


def test_token_of_a_configuration_lives_in_its_state_folder(folder):
    path = write(folder, 'key_file = "system.key"\nstate_dir = "state"\n')
    first = run("token", "--config", str(path))
    assert first.returncode == 0, first.stderr
    assert (folder / "state" / "token").read_text().strip() == first.stdout.strip()
    assert run("token", "--config", str(path)).stdout == first.stdout


def test_the_service_runs_from_the_file_and_an_option_beside_it_wins(tmp_path):
    sim = Sim(tmp_path)
    try:
        # The file names a port no encoder is on and a listen address in use by nobody;
        # --listen (the Bridge helper's 127.0.0.1:0) and --key-file beside it win.
        path = write(tmp_path, f'listen = "127.0.0.1:1"\nkey_file = "no-such.key"\n'
                               f'[encoders.desk1]\nport = "{sim.path}"\n')
        bridge = Bridge(tmp_path, "", "--config", str(path))
        try:
            answer = bridge.client.get("/v1/encoder")
            assert answer.status_code == 200 and answer.json()["found"] is True, answer.text
        finally:
            bridge.stop()
    finally:
        sim.stop()
