"""The idiomatic layer against toblix-sim: cards issued and read back, the
event log a lock left, and failures raised with their codes."""
import datetime
import os

import pytest

import toblix
from conftest import SOURCE_ROOT
from toblix import Encoder, Event, ToblixArgumentError, ToblixError

KEY = "A1B2C3D4E5F6"
NOON = datetime.datetime(2025, 6, 14, 12, 0)


def test_guest_card_round_trip_and_the_event_log(start_sim):
    encoder = Encoder()
    start_sim()
    assert encoder.link(first=1, bound=4) == 3
    assert encoder.encoder_version() == "57EN1.01"
    encoder.format_new_card(1, KEY)
    encoder.issue_guest_card(1001, "1-2-003/05", NOON, key=KEY, code16="0012")
    assert encoder.read_card(key=KEY) == toblix.CardInfo(1001, 0, "12", datetime.date(2025, 6, 14), "25-06-14")
    assert encoder.read_block(5, key=KEY)[:6] == bytes.fromhex("000067000500")  # room 103, extra 5
    # A lock logs two events onto a data-register card on a fresh card.
    start_sim("--lock-events", "2", "--lock-header", "8")
    encoder.issue_data_register_card(3003, first_block=8)
    log = encoder.read_events(8)
    assert (log.code16, log.room, log.count) == ("1a2b", "1-8-073", 2)
    assert [event.card_number for event in log.events] == [1, 2]
    assert all(isinstance(event.time, datetime.datetime) for event in log.events)


# Every card family on a card of its own, read back by its card number (the
# delete card's value stands there) and its level.
FAMILIES = [
    ("issue_guest_card", dict(card_number=4000, room=["1-2-003", "1-2-004"], valid_until=NOON, first_block=8), 0),
    ("issue_guest_card", dict(card_number=4008, room="1-2-001..1-2-020", valid_until=NOON, level=3,
                              first_block=44), 3),
    ("issue_clear_card", dict(card_number=4001, type_byte=1, first_block=12), 0),
    ("issue_checkout_card", dict(card_number=4002, level=13, first_block=16), 13),
    ("issue_stop_card", dict(card_number=4003, value=7, first_block=20), 0),
    ("issue_blacklist_card", dict(card_number=4004, value=1001, flag=True, first_block=24), 0),
    ("issue_cipher_card", dict(card_number=4005, level=3, room="1-2-003", first_block=28), 3),
    ("issue_delete_card", dict(value=4006, first_block=32), 0),
    ("issue_clock_card", dict(card_number=4007, when=NOON, first_block=40), 0),
]


@pytest.mark.parametrize("method,arguments,level", FAMILIES, ids=[f[0] + str(f[1].get("first_block")) for f in FAMILIES])
def test_each_card_family_reads_back(start_sim, method, arguments, level):
    encoder = Encoder(start_sim())
    getattr(encoder, method)(**arguments)
    card = encoder.read_card(first_block=arguments["first_block"])
    assert (card.card_number, card.level) == (arguments.get("card_number", arguments.get("value")), level)


def test_installation_card_and_raw_blocks(start_sim):
    encoder = Encoder(start_sim())
    encoder.issue_installation_card(KEY, values=["1", "2", "3"], when=NOON)
    assert encoder.read_block(60).hex().upper() == "AA430000000001000002000003000000"
    encoder.write_block(6, bytes(range(16)))
    assert encoder.read_block(6) == bytes(range(16))


# What fails, its code and meaning, as the command-line tool words them.
FAILURES = [
    ("a second format", lambda e: e.format_new_card(1, KEY), 103,
     "the sector already opens with the system key"),
    ("a key the sector no longer opens with", lambda e: e.read_block(4), 4,
     "encoder status 4 (the encoder refused the command; in the simulator: authentication failed: the key does not open the block's sector)"),
    ("an unmapped port", lambda e: Encoder(5).read_card(), 2,
     "opening the serial port failed, or reading its settings failed, or the encoder's device status 144"),
    ("a card on an unmapped port", lambda e: Encoder(5).issue_clock_card(), 2,
     "opening the serial port failed, or reading its settings failed, or the encoder's device status 144"),
    ("no encoder on the ports probed", lambda e: Encoder().link(first=5, bound=3), -1,
     "no encoder answered on any port tried"),
    ("a code text too long", lambda e: toblix.cal_cryption("1234567890123", bytes(12)), 302,
     "the text is longer than 12 characters"),
    ("an append to a folder", lambda e: toblix.append_tex(os.sep, "x"), 301,
     "the text could not be appended to the file"),
]


@pytest.mark.parametrize("what,call,code,meaning", FAILURES, ids=[f[0] for f in FAILURES])
def test_failures_raise_with_their_code(start_sim, what, call, code, meaning):
    encoder = Encoder(start_sim())
    encoder.format_new_card(1, KEY)
    with pytest.raises(ToblixError) as raised:
        call(encoder)
    assert (raised.value.code, raised.value.meaning) == (code, meaning)


# The encoder's own port is the only one a call touches: port 1 holds a
# simulator that logs every request, and must see none.
OWN_PORT_ONLY = [
    ("encoder_version", lambda e: e.encoder_version(), 2),
    ("read_block", lambda e: e.read_block(4), 2),
    ("write_block", lambda e: e.write_block(4, bytes(16)), 2),
]


@pytest.mark.parametrize("what,call,code", OWN_PORT_ONLY, ids=[c[0] for c in OWN_PORT_ONLY])
def test_a_call_touches_no_port_but_its_own(start_sim, what, call, code):
    start_sim("--log", port=1)
    with pytest.raises(ToblixError) as raised:
        call(Encoder(5))  # port 5 maps to nothing
    assert raised.value.code == code
    assert start_sim.output[0].read_text().count(" > ") == 0, start_sim.output[0].read_text()


def meaning_cases():
    lines = (SOURCE_ROOT / "share/result_meaning_cases.tsv").read_text().splitlines()
    return [line.split("\t") for line in lines if line and not line.startswith("#")]


@pytest.mark.parametrize("source,code,meaning", meaning_cases())
def test_results_are_worded_as_every_host_words_them(source, code, meaning):
    assert toblix.result_meaning(int(code), source) == meaning


# Arguments the layer refuses before any call: nothing reaches the card.
REFUSED = [
    ("a room out of form", lambda e: e.issue_guest_card(1, "1-2", NOON), "room '1-2': expected BUILDING"),
    ("room 100", lambda e: e.issue_guest_card(1, "1-2-100", NOON), "the room must be 0 to 99"),
    ("a year past 2099", lambda e: e.issue_guest_card(1, "1-2-003", datetime.datetime(2100, 1, 1)),
     "the year must be 2000 to 2099"),
    ("rooms and ranges", lambda e: e.issue_guest_card(1, ["1-2-003", "1-2-001..1-2-009"], NOON), "cannot be mixed"),
    ("eleven rooms", lambda e: e.issue_guest_card(1, [f"1-2-{n:03d}" for n in range(1, 12)], NOON), "at most 10"),
    ("an unknown option", lambda e: e.issue_guest_card(1, "1-2-003", NOON, colour=1), "unknown option 'colour'"),
    ("a short key", lambda e: e.read_card(key="FFFF"), "expected 12 hexadecimal digits"),
    ("level 4", lambda e: e.issue_stop_card(1, level=4), "expected a level"),
    ("a stop value of 17 bits", lambda e: e.issue_stop_card(1, value=0x10000), "value 65536: must be 0 to 65535"),
    ("a cipher card without its room", lambda e: e.issue_cipher_card(1, level=3), "needs one"),
]


@pytest.mark.parametrize("what,call,message", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_arguments_leave_the_card_alone(start_sim, what, call, message):
    encoder = Encoder(start_sim())
    before = encoder.read_block(4)
    with pytest.raises(ToblixArgumentError) as raised:
        call(encoder)
    assert raised.value.code is None and message in raised.value.meaning
    assert encoder.read_block(4) == before


def test_utilities():
    assert toblix.library_version() == "MF1 20.00-090908"
    assert toblix.xorss("1", "2") == toblix.xorss("00000001", "00000002")
    assert toblix.xor_data_check("12345") == "CB"
    assert toblix.hex_to_dec("FFFFFFFF") == -1
    assert toblix.number_and(12, 10) == 8
    assert len(toblix.cal_cryption("ROOM103", bytes(range(12)))) == 12
