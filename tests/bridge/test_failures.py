"""A card write that fails is named for what failed. The library gives 212
for any failed block write, so the bridge asks the encoder for its version
once more: no answer is 504, a damaged reply 502, an answer 409 (the card's
fault); and every such answer says the card may hold part of what was written."""
import threading
import time

import pytest

from conftest import TRANSPORT_KEY, wait_for

GUEST = {"room": "1-2-003", "valid_until": "2027-06-14T12:00"}

# The first request of an issue is the bridge's version check, the second the
# first block write; xN makes the fault last into the version asked after it.
@pytest.mark.parametrize("fault, status", [
    ("no-reply@2x2", 504),
    ("cut-reply@2x2", 504),
    ("wrong-check@2x2", 502),
    ("bad-header@2x2", 502),
    ("oversize@2x2", 502),
    ("lone-escape@2x2", 502),
    # The encoder applies the write late; its late reply lands on the version asked next.
    ("delay:6000@2", 502),
    # The write alone failed, the version came back: the card's fault.
    ("no-reply@2", 409),
    ("status:4@2", 409),
    ("wrong-check@3x2", 502),   # the second block: the first one stays written
])
def test_a_failed_guest_card_is_named_for_its_cause(rig, fault, status):
    api = rig.start(sim_args=["--fault", fault], key=TRANSPORT_KEY)
    failed = api.post("/v1/cards/guest", GUEST)
    assert failed.status_code == status, failed.text
    problem = failed.json()
    assert problem["code"] == 212 and problem["card_state"] == "unknown"
    assert "blocks written before the failure stay written" in problem["detail"]
    if status == 409:
        assert "answered its version afterwards" in problem["detail"]
    else:
        assert "no card" not in problem["detail"] and problem["notes"]
    # The next requests are not disturbed by what came late.
    after = api.get("/v1/encoder").json()
    assert after["found"] is True and after["encoder_version"] == "57EN1.01"
    assert api.post("/v1/cards/guest", GUEST).status_code == 200


@pytest.mark.parametrize("family, body", [
    ("guest", GUEST), ("clear", {}), ("checkout", {}), ("stop", {"value": 7}), ("blacklist", {"value": 1}),
    ("cipher", {"room": "1-2-003", "level": 3}), ("delete", {}), ("clock", {}), ("datareg", {}),
])
def test_every_card_route_names_a_damaged_encoder(rig, family, body):
    api = rig.start(sim_args=["--fault", "wrong-check@2x2"], key=TRANSPORT_KEY)
    failed = api.post(f"/v1/cards/{family}", body)
    assert failed.status_code == 502, failed.text
    assert failed.json()["card_state"] == "unknown"


@pytest.mark.parametrize("path, body, fault, code", [
    # The serial number read for a diversified key, then the version: 223 named for its cause.
    ("/v1/cards/guest", {**GUEST, "diversify": True}, "no-reply@2x2", 223),
    ("/v1/cards/guest", {**GUEST, "diversify": True}, "wrong-check@2x2", 223),
    # Preparing a card: the trailer read with the system key (request 2) fails on a
    # new card anyway; then the one with the card key (104), then the trailer write (105).
    ("/v1/cards/format", {"sector": 1}, "no-reply@3x2", 104),
    ("/v1/cards/format", {"sector": 1}, "wrong-check@4x2", 105),
])
def test_other_failed_exchanges_are_named_for_their_cause(rig, path, body, fault, code):
    api = rig.start(sim_args=["--fault", fault])   # a new card: the system key does not open it
    failed = api.post(path, body)
    problem = failed.json()
    assert problem["code"] == code, failed.text
    assert failed.status_code == (504 if fault.startswith("no-reply") else 502), failed.text
    assert "asked for its version after the failure" in problem["detail"]
    # A serial or trailer read fails before anything is written: the card is as it was.
    assert ("card_state" in problem) == (code == 105), problem


def test_a_raw_block_write_that_fails_leaves_the_card_unknown(rig):
    api = rig.start(sim_args=["--fault", "no-reply@2"], key=TRANSPORT_KEY)
    failed = api.put("/v1/card/blocks/4", {"data": "00" * 16, "key": TRANSPORT_KEY})
    assert failed.status_code == 504, failed.text
    assert failed.json()["card_state"] == "unknown"


def test_the_encoder_gone_in_the_middle_of_a_card(rig):
    # Paced at 300 baud a guest card takes seconds on the wire: time to pull the plug.
    api = rig.start(sim_args=["--baud", "300"], key=TRANSPORT_KEY)
    answer = {}
    issuing = threading.Thread(target=lambda: answer.setdefault("r", api.post("/v1/cards/guest", GUEST)))
    issuing.start()
    wait_for(lambda: "POST /v1/cards/guest: on the encoder" in rig.bridge.log_text(), "the card to begin")
    time.sleep(1.0)
    rig.sim.proc.kill()
    issuing.join(timeout=120)
    failed = answer["r"]
    assert failed.status_code in (503, 504), failed.text
    problem = failed.json()
    assert problem["card_state"] == "unknown" and "read the card back" in problem["detail"]
