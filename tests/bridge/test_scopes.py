"""The two tokens and the system key. The desk token issues and reads the
front desk's cards; everything else needs the technician's. Neither token ever
gets the system key back, in any form the library writes it to a card: not
through the installation card and a raw read of its blocks, not from any block
that holds it at any offset, not in any log line."""
import re
import subprocess

import pytest

from conftest import OPENAPI, SYSTEM_KEY, TRANSPORT_KEY, Rig, binary

ROUTE_BODIES = {"/v1/link": {"port": 3, "bound": 4}, "/v1/cards/format": {"sector": 1},
                "/v1/cards/guest": {"room": "1-2-003", "valid_until": "2027-06-14T12:00"}}


def operations():
    """Every operation of the OpenAPI document, with the scope it names."""
    for template, item in OPENAPI["paths"].items():
        for method, operation in item.items():
            if isinstance(operation, dict) and "responses" in operation:
                yield method.upper(), template.replace("{n}", "4"), operation["x-scope"]


def call(client, method, path):
    if method == "GET":
        return client.get(path)
    body = ROUTE_BODIES.get(path, {"data": "00" * 16} if method == "PUT" else {})
    return client.request(method, path, json=body)


def test_every_route_names_its_scope_in_the_document():
    scopes = {(m, p): s for m, p, s in operations()}
    assert set(scopes.values()) == {"public", "desk", "technician"}
    desk = {p for (m, p), s in scopes.items() if s == "desk"}
    assert desk == {"/v1/openapi.json", "/v1/token", "/v1/encoder", "/v1/encoders", "/v1/link", "/v1/cards/format",
                    "/v1/cards/guest", "/v1/cards/clear", "/v1/cards/checkout", "/v1/card"}
    # Monitoring alone goes without a token.
    assert {p for (m, p), s in scopes.items() if s == "public"} == {"/v1/health"}
    for method, path, scope in operations():
        security = OPENAPI["paths"][path.replace("/4", "/{n}") if "/blocks/" in path else path][method.lower()]["security"]
        if scope == "public":
            assert security == []
            continue
        assert ({"technician": []} in security) and (({"desk": []} in security) == (scope == "desk"))


@pytest.mark.parametrize("method, path, scope", list(operations()))
def test_each_token_gets_what_its_scope_allows(rig, method, path, scope):
    rig.start()
    desk = call(rig.bridge.desk, method, path)
    if scope == "technician":
        assert desk.status_code == 403, desk.text
        problem = desk.json()
        assert problem["scope"] == "technician" and "token --technician" in problem["detail"]
        assert f"{path}: on the encoder" not in rig.bridge.log_text()   # refused before its turn
    else:
        assert desk.status_code not in (401, 403), desk.text
    if scope == "public":
        assert call(rig.bridge.desk, method, path).status_code == 200
        assert rig.bridge.desk.get(path, token=False).status_code == 200
    technician = call(rig.bridge.client, method, path)
    assert technician.status_code not in (401, 403), technician.text


def test_each_token_learns_its_scope(rig):
    rig.start()
    assert rig.bridge.desk.get("/v1/token").json()["scope"] == "desk"
    assert rig.bridge.client.get("/v1/token").json()["scope"] == "technician"
    assert rig.bridge.client.get("/v1/token", token=False).status_code == 401


def test_token_technician_prints_the_second_token(rig):
    rig.start()
    state = rig.bridge.token_file.parent
    printed = {}
    for args in ([], ["--technician"]):
        run = subprocess.run([binary("TOBLIX_BRIDGE"), "token", *args, "--token-file", str(rig.bridge.token_file)],
                             capture_output=True, text=True, timeout=30)
        assert run.returncode == 0, run.stderr
        printed[tuple(args)] = run.stdout.strip()
    assert printed[()] == rig.bridge.token
    assert printed[("--technician",)] == rig.bridge.technician_token != rig.bridge.token
    assert oct((state / "technician-token").stat().st_mode & 0o777) == "0o600"


def forms_of_the_key(scrambled):
    """The key's six bytes as the library writes them, and how they might be spelled in a text."""
    plain = bytes.fromhex(SYSTEM_KEY)
    spelled = []
    for form in (plain, scrambled):
        for sep in ("", " ", ":"):
            text = sep.join(f"{b:02X}" for b in form)
            spelled += [text, text.lower()]
    return plain, spelled


def installation_card_bytes(tmp):
    """A card the bridge made into the installation card, as the simulator keeps it."""
    tmp.mkdir()
    rig = Rig(tmp)
    try:
        rig.start()
        assert rig.bridge.client.post("/v1/cards/install", {"values": ["1"]}).status_code == 200
    finally:
        rig.close()
    return rig.sim.save.read_bytes()


def test_the_installation_card_attack_with_either_token(tmp_path):
    card = installation_card_bytes(tmp_path / "made")
    scrambled = card[62 * 16:62 * 16 + 6]
    plain, spelled = forms_of_the_key(scrambled)
    assert scrambled != plain   # the card holds the scrambled form

    (tmp_path / "attack").mkdir()
    rig = Rig(tmp_path / "attack")
    try:
        rig.start(sim_args=["--dump", str(tmp_path / "made" / "card.mfd")])
        answers = []
        for client, install_status, read_status in ((rig.bridge.desk, 403, 403), (rig.bridge.client, 200, 403)):
            made = client.post("/v1/cards/install", {})
            assert made.status_code == install_status, made.text
            for block in (60, 61, 62):
                read = client.post(f"/v1/card/blocks/{block}/read", {"key": TRANSPORT_KEY})
                answers.append(read)
                if block == 62:
                    assert read.status_code == read_status, read.text
            if client is rig.bridge.client:
                refused = answers[-1].json()
                assert "holds the system key" in refused["detail"] and "blocks" not in refused
            answers.append(client.get("/v1/card"))
        rig.bridge.stop()
        seen = "\n".join(rig.bridge.client.answers + rig.bridge.desk.answers) + rig.bridge.log_text()
        for text in spelled:
            assert text not in seen, text
        assert plain not in rig.bridge.log_path.read_bytes() and scrambled not in rig.bridge.log_path.read_bytes()
    finally:
        rig.close()


def test_the_key_at_every_offset_of_a_block_is_never_read_back(tmp_path):
    card = bytearray(installation_card_bytes(tmp_path / "made"))
    scrambled = bytes(card[62 * 16:62 * 16 + 6])
    plain, spelled = forms_of_the_key(scrambled)
    # Data blocks of sectors 1 to 14 (the trailers left as they are): one form
    # at one offset each, 0 to 10, then a block that holds neither.
    data_blocks = [b for b in range(4, 60) if b % 4 != 3]
    cases = [(form, offset) for form in (plain, scrambled) for offset in range(11)]
    assert len(cases) < len(data_blocks)
    placed = {}
    for block, (form, offset) in zip(data_blocks, cases):
        content = bytearray(b"\x5a" * 16)
        content[offset:offset + 6] = form
        card[block * 16:block * 16 + 16] = content
        placed[block] = (form, offset)
    clean = data_blocks[len(cases)]
    card[clean * 16:clean * 16 + 16] = bytes(range(16))
    dump = tmp_path / "planted.mfd"
    dump.write_bytes(bytes(card))

    (tmp_path / "read").mkdir()
    rig = Rig(tmp_path / "read")
    try:
        rig.start(sim_args=["--dump", str(dump)])
        for block, (form, offset) in placed.items():
            technician = rig.bridge.client.post(f"/v1/card/blocks/{block}/read", {"key": TRANSPORT_KEY})
            assert technician.status_code == 403, (block, offset, technician.text)
            assert "holds the system key" in technician.json()["detail"]
            desk = rig.bridge.desk.post(f"/v1/card/blocks/{block}/read", {"key": TRANSPORT_KEY})
            assert desk.status_code == 403 and desk.json()["scope"] == "technician"
        # A block without the key reads as ever: the refusal is the key's, not the route's.
        read = rig.bridge.client.post(f"/v1/card/blocks/{clean}/read", {"key": TRANSPORT_KEY})
        assert read.status_code == 200 and read.json()["blocks"][0]["data"] == bytes(range(16)).hex().upper()
        # Nor is it written through a raw block, at any offset.
        for offset in range(11):
            data = bytearray(16)
            data[offset:offset + 6] = scrambled if offset % 2 else plain
            write = rig.bridge.client.put(f"/v1/card/blocks/{clean}", {"data": data.hex(), "key": TRANSPORT_KEY})
            assert write.status_code == 403, write.text
        rig.bridge.stop()
        seen = "\n".join(rig.bridge.client.answers + rig.bridge.desk.answers) + rig.bridge.log_text()
        for text in spelled:
            assert text not in seen, text
    finally:
        rig.close()
    assert rig.sim.save.read_bytes()[clean * 16:clean * 16 + 16] == bytes(range(16))
