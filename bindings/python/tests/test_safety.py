"""What an integrator's program leans on: arguments refused by the shared rule,
dates right until 2099, errors of their own class, any number of threads, and
help() on every public name."""
import contextlib
import ctypes
import datetime
import fcntl
import inspect
import os
import threading

import pytest

import toblix
from conftest import argument_cases, room_cases
from toblix import (CardError, EncoderRefusedError, Encoder, NoCardError, NoEncoderError, PortError,
                    ToblixArgumentError, ToblixError, WrongKeyError)

KEY = "A1B2C3D4E5F6"
NOON = datetime.datetime(2025, 6, 14, 12, 0)


def _when(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


# One call per kind of argument of the shared table; every other argument sound.
PROBES = {
    "key": lambda e, v, tmp: e.read_card(key=v),
    "code16": lambda e, v, tmp: e.issue_clock_card(code16=v, when=NOON),
    "code24": lambda e, v, tmp: e.issue_clock_card(code24=v, when=NOON),
    "card_number": lambda e, v, tmp: e.issue_clock_card(card_number=int(v), when=NOON),
    "block": lambda e, v, tmp: e.read_block(int(v)),
    "sector": lambda e, v, tmp: e.format_new_card(int(v), KEY),
    "level": lambda e, v, tmp: e.issue_stop_card(level=int(v), when=NOON),
    "port": lambda e, v, tmp: Encoder(int(v)),
    "byte": lambda e, v, tmp: e.issue_clear_card(type_byte=int(v), when=NOON),
    "word": lambda e, v, tmp: e.issue_stop_card(value=int(v), when=NOON),
    "room": lambda e, v, tmp: e.issue_guest_card(1, v, NOON),
    "text": lambda e, v, tmp: toblix.append_tex(tmp / "log.txt", v),
    "date": lambda e, v, tmp: e.issue_clock_card(when=_when(v)),
}
CASES = argument_cases()


def test_the_table_names_only_kinds_every_binding_probes():
    assert {kind for kind, _, _, _ in CASES} == set(PROBES)
    assert {verdict for _, _, verdict, _ in CASES} == {"ok", "refused"}


@pytest.mark.parametrize("kind", sorted(PROBES))
def test_arguments_follow_the_shared_rule(start_sim, tmp_path, kind):
    encoder = Encoder(start_sim())
    wrong = []
    for _, value, verdict, why in (case for case in CASES if case[0] == kind):
        try:
            PROBES[kind](encoder, value, tmp_path)
            outcome = "ok"
        except ToblixArgumentError:
            outcome = "refused"
        except ToblixError:
            outcome = "ok"  # it reached the library, which judged the card
        if outcome != verdict:
            wrong.append(f"{value!r} ({why}): {outcome}, expected {verdict}")
    assert not wrong


# Python lets any object through a parameter: only whole numbers are numbers.
NOT_NUMBERS = [True, 1.0, "1", None, 2 ** 64]


@pytest.mark.parametrize("value", NOT_NUMBERS, ids=repr)
def test_only_whole_numbers_are_numbers(start_sim, value):
    encoder = Encoder(start_sim())
    before = encoder.read_block(4)
    for call in (lambda: encoder.issue_clock_card(card_number=value), lambda: encoder.read_block(value),
                 lambda: encoder.issue_stop_card(1, level=value), lambda: Encoder(value if value is not None else "3"),
                 lambda: toblix.number_and(value, 1)):
        with pytest.raises(ToblixArgumentError):
            call()
    assert encoder.read_block(4) == before


@pytest.mark.parametrize("key", [b"A1B2C3D4E5F6", None, 0xA1B2C3D4E5F6], ids=repr)
def test_a_key_is_a_text(start_sim, key):
    with pytest.raises(ToblixArgumentError):
        Encoder(start_sim()).read_card(key=key)


# ---- errors of their own class ------------------------------------------

@contextlib.contextmanager
def held_by_another_program(port):
    # The library opens the device with an exclusive flock: a second holder makes it busy.
    fd = os.open(os.environ[f"TOBLIX_COM{port}"], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fcntl.flock(fd, fcntl.LOCK_EX)
    try:
        yield
    finally:
        os.close(fd)


def _formatted(encoder):
    encoder.format_new_card(1, KEY)
    return contextlib.nullcontext()


# what, simulator options, setup (encoder -> context), call, class, code, cause
ERRORS = [
    ("an unmapped port", [], None, lambda e: Encoder(5).read_card(), PortError, 2, toblix.CAUSE_UNMAPPED),
    ("a card on an unmapped port", [], None, lambda e: Encoder(5).issue_clock_card(), PortError, 2,
     toblix.CAUSE_UNMAPPED),
    ("a device that is not there", [], lambda e: _mapped(5, "/nonexistent/ttyUSB9"),
     lambda e: Encoder(5).issue_clock_card(), PortError, 2, toblix.CAUSE_MISSING),
    ("a file that is no serial port", [], lambda e: _mapped(5, "/dev/null"),
     lambda e: Encoder(5).read_card(), PortError, 2, toblix.CAUSE_NOT_SERIAL),
    ("a port another program holds", [], lambda e: held_by_another_program(e.port),
     lambda e: e.issue_clock_card(), PortError, 2, toblix.CAUSE_BUSY),
    ("a block read on a busy port", [], lambda e: held_by_another_program(e.port), lambda e: e.read_block(4),
     PortError, 2, toblix.CAUSE_BUSY),
    ("garbled frames", ["--fault", "bad-header"], None, lambda e: e.read_card(), NoEncoderError, 235,
     toblix.CAUSE_GARBLED),
    ("a port where nothing answers", ["--silent"], None, lambda e: e.issue_clock_card(), NoEncoderError, 253,
     toblix.CAUSE_SILENT),
    ("no encoder on the ports scanned", [], None, lambda e: Encoder().link(first=5, bound=3), NoEncoderError, -1,
     None),
    ("the version request refused", ["--fault", "status:10"], None, lambda e: e.read_card(), EncoderRefusedError,
     211, None),
    ("no card, a card written", ["--card", "none"], None, lambda e: e.issue_clock_card(), NoCardError, 212, None),
    ("no card, a card read", ["--card", "none"], None, lambda e: e.read_card(), NoCardError, 1, None),
    ("no card, a block read", ["--card", "none"], None, lambda e: e.read_block(4), NoCardError, 1, None),
    ("no card, a card formatted", ["--card", "none"], None, lambda e: e.format_new_card(1, KEY), NoCardError,
     104, None),
    ("a key that does not open the card, read", [], _formatted, lambda e: e.read_card(), WrongKeyError, 4, None),
    ("a key that does not open the card, written", [], _formatted, lambda e: e.issue_clock_card(),
     WrongKeyError, 212, None),
    ("a card key that does not open the sector", [], _formatted,
     lambda e: e.format_new_card(1, "FFFFFFFFFFFF", card_key="0123456789AB"), WrongKeyError, 104, None),
    ("a sector formatted twice", [], _formatted, lambda e: e.format_new_card(1, KEY), CardError, 103, None),
    ("a block the card does not have", [], None, lambda e: e.read_block(64), EncoderRefusedError, 5, None),
]


@contextlib.contextmanager
def _mapped(port, device):
    os.environ[f"TOBLIX_COM{port}"] = device
    yield


@pytest.mark.parametrize("what,options,setup,call,kind,code,cause", ERRORS, ids=[e[0] for e in ERRORS])
def test_each_failure_raises_its_own_class(start_sim, what, options, setup, call, kind, code, cause):
    encoder = Encoder(start_sim(*options))
    with setup(encoder) if setup else contextlib.nullcontext():
        with pytest.raises(ToblixError) as raised:
            call(encoder)
    error = raised.value
    assert type(error) is kind, f"{type(error).__name__}: {error}"
    assert error.code == code
    source = toblix.ENCODER_STATUS if error.function in ("ReadMIFS", "ReadMessage") else toblix.LIBRARY
    if error.function == "GetEquipmentVersion":
        source = toblix.DEVICE_STATUS
    assert error.meaning == toblix.result_meaning(code, source)
    if isinstance(error, NoEncoderError):
        assert error.cause == cause
        assert (error.cause_text != "") == (cause is not None)


def test_result_codes_are_public_names():
    assert toblix.TOBLIX_BLOCK_WRITE_FAILED == 212 and toblix.TOBLIX_NO_ENCODER == -1
    assert {name for name in dir(toblix) if name.startswith("TOBLIX_")} <= set(toblix.__all__)


# ---- dates until 2099 ------------------------------------------------------

def packed(when):
    """A PackedDateTime as a lock writes it, most significant byte first."""
    value = ((when.year - 2000) << 25 | when.month << 21 | when.day << 16 | when.hour << 11 | when.minute << 5
             | when.second // 2)
    return value.to_bytes(4, "big")


LATE = [datetime.datetime(2030, 6, 15, 12, 0, 0), datetime.datetime(2069, 1, 1, 0, 0, 2),
        datetime.datetime(2099, 12, 31, 23, 59, 58)]


def test_events_of_2030_2069_and_2099_read_back_as_written(start_sim):
    encoder = Encoder(start_sim())
    encoder.issue_data_register_card(3003, first_block=8)  # its register block is 10
    records = b"".join(n.to_bytes(4, "big") + packed(when) for n, when in enumerate(LATE, 1)) + bytes(8)
    encoder.write_block(4, records[:16])
    encoder.write_block(5, records[16:])
    encoder.write_block(10, bytes.fromhex("2b1a") + (103).to_bytes(2, "little") + (3).to_bytes(2, "little")
                        + bytes(10))
    log = encoder.read_events(8)
    assert (log.code16, log.room, log.count) == ("1a2b", "1-2-003", 3)
    assert [(event.card_number, event.time) for event in log.events] == [(1, LATE[0]), (2, LATE[1]), (3, LATE[2])]
    assert [event.text for event in log.events] == ["30-06-1512:00:00", "69-01-0100:00:02", "99-12-3123:59:58"]


@pytest.mark.parametrize("when", LATE, ids=lambda w: str(w.year))
def test_a_card_dated_late_in_the_century_reads_back_its_year(start_sim, when):
    encoder = Encoder(start_sim())
    encoder.issue_guest_card(77, "1-2-003", when)
    card = encoder.read_card()
    assert (card.date, card.date_text) == (when.date(), when.strftime("%y-%m-%d"))


def test_a_card_without_a_calendar_date_gives_none(start_sim):
    encoder = Encoder(start_sim())
    encoder.issue_clock_card(5, when=NOON)
    assert (encoder.read_card().date, encoder.read_card().date_text) == (None, "00-00-00")


def test_a_stay_runs_from_its_start_to_valid_until(start_sim):
    encoder = Encoder(start_sim())
    start, until = datetime.datetime(2009, 12, 31, 14, 30), datetime.datetime(2010, 1, 2, 12, 0)
    encoder.issue_guest_card(1, "1-2-003", until, date_mode=2, start=start)
    assert encoder.read_block(4)[9:15].hex() == "139f73142260"  # start first, then the end


# ---- threads ---------------------------------------------------------------

ROUNDS = 25


def _work(thread, encoder_for, failures):
    first = 4 * (thread + 1)  # a sector of its own on every card
    try:
        for n in range(ROUNDS):
            encoder = encoder_for(n)
            number = thread * 1000 + n
            encoder.issue_clock_card(number, when=NOON, first_block=first)
            card = encoder.read_card(first_block=first)
            data = bytes([thread, n]) * 8
            encoder.write_block(first + 2, data)
            got = (card.card_number, encoder.read_block(first + 2), encoder.encoder_version())
            if got != (number, data, "57EN1.01"):
                failures.append(f"thread {thread} round {n} on port {encoder.port}: {got}")
    except Exception as error:  # noqa: BLE001 (every failure is reported)
        failures.append(f"thread {thread}: {type(error).__name__}: {error}")


def _run_threads(encoder_for):
    failures = []
    threads = [threading.Thread(target=_work, args=(i, lambda n, i=i: encoder_for(i, n), failures))
               for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=240)
    assert not any(thread.is_alive() for thread in threads)
    assert not failures, failures[:5]


def test_eight_threads_on_four_simulators(start_sim):
    encoders = [Encoder(start_sim(port=port)) for port in (3, 4, 5, 6)]
    _run_threads(lambda thread, n: encoders[thread % 4])


def test_eight_threads_sharing_two_encoders(start_sim):
    encoders = [Encoder(start_sim(port=port)) for port in (3, 4)]
    _run_threads(lambda thread, n: encoders[(thread + n) % 2])


# ---- help() reads well -----------------------------------------------------

MODULES = [toblix, toblix.raw, toblix.errors, toblix.encoder, toblix.forms, toblix.utils]


def public_callables():
    for module in MODULES:
        for name, value in vars(module).items():
            if name.startswith("_") or not callable(value):
                continue
            if getattr(value, "__module__", "").split(".")[0] != "toblix":
                continue
            yield f"{value.__module__}.{name}", value
            if inspect.isclass(value):
                for member in vars(value):
                    attribute = getattr(value, member)
                    if not member.startswith("_") and callable(attribute):
                        yield f"{value.__module__}.{name}.{member}", attribute


def test_every_public_callable_has_its_own_docstring():
    missing = []
    for name, value in public_callables():
        doc = value.__doc__ or ""
        generated = inspect.isclass(value) and doc.startswith(value.__name__ + "(")  # a dataclass's own
        if not doc.strip() or generated:
            missing.append(name)
    assert not missing
    assert "raw.KeyCard" in {name.replace("toblix.", "") for name, _ in public_callables()}


# ---- rooms whose code the card cannot hold, as the tools judge them ----

@pytest.mark.parametrize("allow", [False, True], ids=["refused", "allowed"])
def test_rooms_are_judged_as_the_tools_judge_them(start_sim, allow):
    encoder = Encoder(start_sim())
    wrong = []
    for case in room_cases():
        text = f"{case['building']}-{case['floor']}-{int(case['room']):03d}"
        verdict = case["with_allow" if allow else "verdict"]
        try:
            encoder.issue_guest_card(1, text, NOON, allow_wrapped_room=allow)
            stored = int.from_bytes(encoder.read_block(5)[2:4], "little")
            if verdict != "accepted" or stored != int(case["stored_code"]):
                wrong.append(f"{text}: issued with code {stored}, expected {verdict} {case['stored_code']}")
        except ToblixArgumentError as error:
            if verdict == "accepted":
                wrong.append(f"{text}: refused ({error.meaning}), expected accepted")
            elif case["verdict"] == "wraps" and case["wraps_onto"] not in error.meaning:
                wrong.append(f"{text}: the refusal names no room it lands on: {error.meaning}")
    assert not wrong


def test_a_cipher_card_judges_its_room_the_same_way(start_sim):
    encoder = Encoder(start_sim())
    with pytest.raises(ToblixArgumentError, match="1-1-000"):
        encoder.issue_cipher_card(1, level=3, room="21-16-036")
    encoder.issue_cipher_card(1, level=3, room="21-16-036", allow_wrapped_room=True)
